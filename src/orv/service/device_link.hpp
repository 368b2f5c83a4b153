#pragma once

#include <memory>
#include <optional>

#include "orv/base/enums.hpp"
#include "orv/base/ret_type.hpp"
#include "orv/links/reply_framing.hpp"
#include "orv/pysem/value.hpp"

namespace orv {

class DevConnection;
class RawChannelLink;

// How one command is handed to a link. A local link honours `user_delay` (its own default
// when absent); a web link queues the command instead of handing it over when
// `apply_sending` is false.
struct SendOptions {
    std::optional<double> user_delay;
    bool apply_sending = true;
};

// The connection a driver holds: a local link (TCP, serial, USB-SPI) or a web connection
// that hands commands to a hosting application. Drivers and the facade reach both kinds
// through this one interface, so neither needs to know which one it holds.
class DeviceLink {
public:
    virtual ~DeviceLink() = default;

    virtual RetType send(const Value& cmd, RspType rsp, const SendOptions& options) = 0;
    // sendCmd(cmd) with every other argument at the link's own default.
    virtual RetType sendWithDefaults(const Value& cmd) = 0;

    virtual bool initConnection() = 0;
    // Opens the link again in the way that restarts its device and waits until the device is
    // ready (the serial link's DTR restart of the power detector); TypeError for a link that
    // cannot restart its device.
    virtual bool initConnectionRebooting() = 0;
    virtual bool closeConnection() = 0;
    virtual Value getConnAvailable() = 0;
    virtual void setConnTimeout(const Value& timeout) = 0;
    // How the driver's instrument frames its text answers, for a link that reads them (the
    // TCP link); a web connection hands replies over as the host got them.
    virtual void setReplyFraming(ReplyFraming) {}
    // The link's unframed channel beside its commands; AttributeError for a link without
    // one (serial, USB, web), as the host's object has no such operations.
    virtual RawChannelLink& rawChannel() = 0;

    // A web connection carries the host's callback; only it can be serialised with the
    // facade, and only it is told "disconnect" when its driver is removed.
    virtual bool isWeb() const = 0;
    // Whether the host callback is still set; AttributeError on a local link.
    virtual bool hasWebCallback() const = 0;

    // The connection object as callers see it (getDeviceConnection, a driver's attribute).
    virtual Value object() const = 0;
};

// A local link of the core, for C++ callers that hold a DevConnection.
class LocalLink : public DeviceLink {
public:
    explicit LocalLink(std::shared_ptr<DevConnection> connection);

    RetType send(const Value& cmd, RspType rsp, const SendOptions& options) override;
    RetType sendWithDefaults(const Value& cmd) override;
    bool initConnection() override;
    bool initConnectionRebooting() override;
    bool closeConnection() override;
    Value getConnAvailable() override;
    void setConnTimeout(const Value& timeout) override;
    void setReplyFraming(ReplyFraming framing) override;
    RawChannelLink& rawChannel() override;
    bool isWeb() const override { return false; }
    bool hasWebCallback() const override;
    Value object() const override;

    const std::shared_ptr<DevConnection>& connection() const { return connection_; }

private:
    std::shared_ptr<DevConnection> connection_;
};

}  // namespace orv
