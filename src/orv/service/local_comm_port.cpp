/*
 * Adapts the CommPort interface to one shared CommService: calls are forwarded with their
 * arguments wrapped as needed, and connections come back as LocalLinks.
 */
#include "orv/service/local_comm_port.hpp"

#include "orv/pysem/errors.hpp"

namespace orv {

LocalCommPort::LocalCommPort(std::shared_ptr<CommService> service) : service_(std::move(service)) {}

RetType LocalCommPort::scanDevices(ScanMode mode, const Value& interface) {
    return service_->scanDevices(Value(mode), interface);
}

RetType LocalCommPort::connectDevice(const Value& sn, const Value& address,
                                     const Value& interface) {
    return service_->connectDevice(sn, address, interface);
}

std::shared_ptr<DeviceLink> LocalCommPort::getDeviceConn(const Value& sn) {
    std::shared_ptr<DevConnection> link = service_->deviceConn(sn);
    // A null connection stays null instead of being wrapped, since CoreService::buildDevice tests
    // the link to report ERROR_DISCONNECT.
    return link ? std::make_shared<LocalLink>(std::move(link)) : nullptr;
}

Value LocalCommPort::getDeviceInterface(const Value& sn) {
    return Value(service_->getDeviceInterface(sn));
}

std::shared_ptr<DeviceLink> LocalCommPort::initDeviceConn(const Value&) {
    // Throws for every serial number; local links come from getDeviceConn after connectDevice.
    throw AttributeError("'QEXCommService' object has no attribute 'initDeviceConn'");
}

}  // namespace orv
