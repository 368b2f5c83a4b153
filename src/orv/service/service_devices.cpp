#include <algorithm>
#include <cmath>

#include "orv/base/errors.hpp"
#include "orv/base/file_names.hpp"
#include "orv/base/pytext.hpp"
#include "orv/service/core_service.hpp"

namespace orv {

namespace {

// The device type as an integer, as int() takes a number; nullopt for anything else.
std::optional<std::int64_t> devTypeNumber(const Value& dev_type) {
    if (dev_type.isInt() || dev_type.isBool()) return dev_type.asInt();
    if (dev_type.isFloat() && std::isfinite(dev_type.asFloat())) {
        return py::truncate(dev_type.asFloat());
    }
    if (dev_type.isEnum() && dev_type.asEnum().type->kind == EnumKind::IntEnum) {
        return dev_type.asEnum().value;
    }
    return std::nullopt;
}

// Drivers name their table files after the serial number: only a plain file-name part may
// get that far.
bool usableSerialNumber(const Value& sn) { return sn.isStr() && isSafeFileName(sn.asStr()); }

}  // namespace

std::size_t CoreService::indexOf(const Value& sn) const {
    sn.hash();  // an unhashable key fails as a dictionary lookup would
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [&](const auto& item) { return item.first == sn; });
    return static_cast<std::size_t>(it - devices_.begin());
}

std::shared_ptr<Device> CoreService::findDevice(const Value& sn) const {
    std::size_t i = indexOf(sn);
    return i < devices_.size() ? devices_[i].second : nullptr;
}

RetType CoreService::unknownDevType(const Value& dev_type) const {
    std::string message = "Unknown device type for direct init: " + py::str(dev_type);
    logger_.error("{}", message);
    return RetType(RetCode::ERROR_INIT_OBJECT, message);
}

RetType CoreService::initDev(const Value& sn, const Value& address, const Value& dev_type,
                             const Value& is_custom_calibration) {
    Value where = address;
    std::optional<std::int64_t> type = devTypeNumber(dev_type);
    if (py::truthy(address)) {
        if (!type || !device_registry::isDevType(*type)) return unknownDevType(dev_type);
        logger_.info("Directly init device: {} with address: {}, dev_type: {}", py::str(sn),
                     py::str(address), py::str(dev_type));
    } else {
        RetType found = getScanInfo(sn);
        if (!found.ok()) return found;
        const ScanEntry* entry = scanInfo_.find(sn);
        where = entry->address;
        type = entry->devType;
        if (findDevice(sn)) {
            std::string message =
                "There is device with the same SN(" + py::str(sn) + "), skip this init";
            logger_.warning("{}", message);
            return RetType(RetCode::OK, message);
        }
    }
    if (!usableSerialNumber(sn)) {
        std::string message = "Invalid serial number: " + py::repr(sn);
        logger_.error("{}", message);
        return RetType(RetCode::ERROR_INIT_OBJECT, message);
    }
    try {
        return buildDevice(sn, where, *type, is_custom_calibration);
    } catch (const std::exception&) {
        logFailure("Dev init exception");
        return RetType(RetCode::ERROR_INIT_OBJECT, "Dev init exception");
    }
}

RetType CoreService::buildDevice(const Value& sn, const Value& address, std::int64_t dev_type,
                                 const Value& is_custom_calibration) {
    bool local = !py::truthy(webClientId_);  // the client id alone picks web or local links
    // A local link needs the interface of the type; a type without one is answered before
    // the registry, which knows no class for it either.
    if (local && py::truthy(address) && !device_registry::interfaceFor(dev_type)) {
        return unknownDevType(Value(dev_type));
    }
    LoadedDeviceClass cls = hooks_.loader->load(dev_type);
    logger_.debug("Loading {} from: {} dir : {}", cls.className, cls.moduleText, cls.moduleDir);
    if (!comm_) {
        return RetType(RetCode::ERROR_COMM_NOT_INIT,
                       "No communication service: set a web callback first");
    }
    std::shared_ptr<DeviceLink> link =
        local ? openLocalLink(sn, address, dev_type) : comm_->initDeviceConn(sn);
    if (!link) {
        std::string message = "Fail to connect device: " + py::str(sn);
        logger_.error("{}", message);
        return RetType(RetCode::ERROR_DISCONNECT, message);
    }
    std::shared_ptr<Device> driver =
        cls.construct(DeviceArgs{sn.asStr(), address, dev_type, link, std::nullopt});
    if (!driver) throw RuntimeError("driver class " + cls.className + " built no driver");
    std::size_t i = indexOf(sn);
    if (i < devices_.size()) {
        devices_[i].second = driver;
    } else {
        devices_.emplace_back(sn, driver);
    }
    return driver->instanceInit(is_custom_calibration);
}

// The interface follows the device type when the address is known, else the scanner that
// saw the device; null when the link could not be opened.
std::shared_ptr<DeviceLink> CoreService::openLocalLink(const Value& sn, const Value& address,
                                                       std::int64_t dev_type) {
    Value interface = py::truthy(address) ? Value(*device_registry::interfaceFor(dev_type))
                                          : comm_->getDeviceInterface(sn);
    if (!comm_->connectDevice(sn, address, interface).ok()) return nullptr;
    return comm_->getDeviceConn(sn);
}

RetType CoreService::DeInitDev(const Value& sn) {
    std::shared_ptr<Device> driver = findDevice(sn);
    if (!driver) {
        std::string message = "[DeInit] Can not find sn: " + py::str(sn);
        logger_.error("{}", message);
        return RetType(RetCode::ERROR_GET_SN, message);
    }
    // Tell the hosting application the device is gone, unless serialisation already took
    // its callback away.
    std::shared_ptr<DeviceLink> link = driver->connection();
    if (driver->isWebMode() && link && link->hasWebCallback()) {
        link->sendWithDefaults(Value("disconnect"));
    }
    std::size_t i = indexOf(sn);  // the host's callback may have changed the table meanwhile
    if (i < devices_.size()) devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(i));
    logger_.debug("DeInit for {}", py::str(sn));
    return RetType();
}

RetType CoreService::getDeviceConnection(const Value& sn) const {
    std::shared_ptr<Device> driver = findDevice(sn);
    if (!driver) {
        std::string message = "Can not find sn: " + py::str(sn);
        logger_.error("{}", message);
        return RetType(RetCode::ERROR_GET_SN, message);
    }
    const std::shared_ptr<DeviceLink>& link = driver->connection();
    return RetType(RetCode::OK, std::nullopt, link ? link->object() : Value());
}

void CoreService::setWebCallback(const Value& web_callback) {
    if (!py::truthy(webClientId_)) return;
    logger_.info("{} web callback", web_callback.isNone() ? "Clear" : "Set");
    comm_ = hooks_.makeWebComm(web_callback, webClientId_);
    for (auto& item : devices_) {
        item.second->setConnection(comm_->initDeviceConn(Value(item.second->sn())));
    }
}

}  // namespace orv
