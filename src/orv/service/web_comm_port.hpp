#pragma once

#include <memory>

#include "orv/links/web_connection.hpp"
#include "orv/service/comm_port.hpp"
#include "orv/service/web_comm_service.hpp"

namespace orv {

// The web callback a C++ host hands the facade (CoreService's `web_callback`): it receives
// the serial number, the command (or the queued list) and the reply type.
Value webCallbackValue(ValueWebHost::Callback callback);

// A driver's web connection for C++ hosts: commands go to the host's callback through
// WebConnection.
class WebLink : public DeviceLink {
public:
    explicit WebLink(std::shared_ptr<WebConnection> connection);

    RetType send(const Value& cmd, RspType rsp, const SendOptions& options) override;
    RetType sendWithDefaults(const Value& cmd) override;
    // A web connection has no such operations: AttributeError, as on the host's object.
    bool initConnection() override;
    bool initConnectionRebooting() override;
    bool closeConnection() override;
    Value getConnAvailable() override;
    void setConnTimeout(const Value& timeout) override;
    RawChannelLink& rawChannel() override;
    bool isWeb() const override { return true; }
    bool hasWebCallback() const override { return static_cast<bool>(connection_->webCallback()); }
    Value object() const override;

    WebConnection& connection() { return *connection_; }

private:
    std::shared_ptr<WebConnection> connection_;
};

// The facade's web communication service for C++ hosts: WebCommService making WebLinks.
// Scanning and connecting are not offered (AttributeError).
class WebCommPort : public CommPort {
public:
    // TypeError unless the callback is None or made by webCallbackValue(), or the client id
    // is not text.
    WebCommPort(const Value& web_callback, const Value& web_client_id);

    RetType scanDevices(ScanMode mode, const Value& interface) override;
    RetType connectDevice(const Value& sn, const Value& address, const Value& interface) override;
    std::shared_ptr<DeviceLink> getDeviceConn(const Value& sn) override;
    Value getDeviceInterface(const Value& sn) override;
    std::shared_ptr<DeviceLink> initDeviceConn(const Value& sn) override;

private:
    WebCommService service_;
};

}  // namespace orv
