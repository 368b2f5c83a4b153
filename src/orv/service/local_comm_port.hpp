#pragma once

#include <memory>

#include "orv/service/comm_port.hpp"
#include "orv/service/comm_service.hpp"

namespace orv {

// The facade's local communication service for C++ hosts: the core's CommService, its
// links handed to drivers as LocalLinks. It makes no web connections.
class LocalCommPort : public CommPort {
public:
    explicit LocalCommPort(std::shared_ptr<CommService> service = std::make_shared<CommService>());

    RetType scanDevices(ScanMode mode, const Value& interface) override;
    RetType connectDevice(const Value& sn, const Value& address, const Value& interface) override;
    std::shared_ptr<DeviceLink> getDeviceConn(const Value& sn) override;
    Value getDeviceInterface(const Value& sn) override;
    std::shared_ptr<DeviceLink> initDeviceConn(const Value& sn) override;  // AttributeError

    CommService& service() { return *service_; }

private:
    std::shared_ptr<CommService> service_;
};

}  // namespace orv
