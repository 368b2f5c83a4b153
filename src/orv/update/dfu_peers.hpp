#pragma once

#include <memory>
#include <string>

#include "orv/base/ret_type.hpp"
#include "orv/pysem/value.hpp"

// What the update flow needs of the communication service and of a TCP command link. The
// host hands in its own classes, looked up when used, so tests can stand in for either.
namespace orv::update {

class DfuLink {
public:
    virtual ~DfuLink() = default;
    virtual bool initConnection() = 0;
    virtual RetType sendCmd(const std::string& cmd) = 0;  // the reply as text
    virtual bool closeConnection() = 0;
};

class DfuCommService {
public:
    virtual ~DfuCommService() = default;
    virtual RetType scanDevices() = 0;  // normal mode, over the LAN
    virtual RetType connectDevice(const Value& sn, const Value& address) = 0;  // over the LAN
    virtual RetType sendDevice(const Value& sn, const std::string& cmd) = 0;
    virtual RetType disConnDevice(const Value& sn) = 0;
};

class DfuPeers {
public:
    virtual ~DfuPeers() = default;
    // A new service, as the value the update object keeps.
    virtual Value newService() = 0;
    // The service an update object keeps.
    virtual std::shared_ptr<DfuCommService> service(const Value& held) = 0;
    virtual std::unique_ptr<DfuLink> newLink(const std::string& address) = 0;
};

}  // namespace orv::update
