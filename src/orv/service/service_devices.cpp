#include <algorithm>
#include <cmath>
#include <optional>

#include "orv/base/file_names.hpp"
#include "orv/base/stop.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/core_service.hpp"

namespace orv {

namespace {

constexpr double kBeyondInt64 = 9223372036854775808.0;  // 2**63

// The device type as an integer, as int() takes a number; nullopt for anything else. Whole
// numbers past int64 are no device type, like any other unknown one: they are only looked up.
std::optional<std::int64_t> devTypeNumber(const Value& dev_type) {
    if (dev_type.isFloat()) {
        const double d = dev_type.asFloat();
        if (!std::isfinite(d) || std::fabs(d) >= kBeyondInt64) return std::nullopt;
        return pysem::truncate(d);
    }
    try {
        return pysem::clampedInt(dev_type);
    } catch (const TypeError&) {
        return std::nullopt;
    }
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
    std::lock_guard lock(tables_);
    return deviceOf(sn);
}

std::shared_ptr<Device> CoreService::deviceOf(const Value& sn) const {
    const std::size_t i = indexOf(sn);
    return i < devices_.size() ? devices_[i].second : nullptr;
}

std::vector<Value> CoreService::registeredSerials() const {
    std::lock_guard lock(tables_);
    std::vector<Value> sns;
    for (const auto& item : devices_) sns.push_back(item.first);
    return sns;
}

std::vector<std::shared_ptr<Device>> CoreService::drivers() const {
    std::lock_guard lock(tables_);
    return driversLocked();
}

std::vector<std::shared_ptr<Device>> CoreService::driversLocked() const {
    std::vector<std::shared_ptr<Device>> out;
    for (const auto& item : devices_) out.push_back(item.second);
    return out;
}

CoreService::Registration CoreService::registerDevice(const Value& sn,
                                                      std::shared_ptr<Device> driver,
                                                      const CommPort* linkedBy,
                                                      std::shared_ptr<Device>& replaced) {
    std::lock_guard lock(tables_);
    if (linkedBy && comm_ && comm_.get() != linkedBy) return Registration::linkReplaced;
    auto told = toldGoneAt_.find(driver->sn());
    const std::uint64_t queried = driver->firstQueriedAt();
    if (told != toldGoneAt_.end() && queried != 0 && told->second > queried) {
        return Registration::hostToldGone;
    }
    std::size_t i = indexOf(sn);
    if (i < devices_.size()) {
        replaced = std::exchange(devices_[i].second, std::move(driver));
    } else {
        devices_.emplace_back(sn, std::move(driver));
    }
    return Registration::done;
}

bool CoreService::claimForRemoval(const Value& sn, const std::shared_ptr<Device>& driver) {
    std::lock_guard lock(tables_);
    if (deviceOf(sn) != driver || !driver->claimRemoval()) return false;
    toldGoneAt_[driver->sn()] = Device::nextMoment();
    return true;
}

void CoreService::unregisterDevice(const Value& sn, const std::shared_ptr<Device>& driver) {
    std::shared_ptr<Device> removed;  // let go of after the lock
    std::lock_guard lock(tables_);
    std::size_t i = indexOf(sn);
    if (i == devices_.size() || devices_[i].second != driver) return;
    removed = std::move(devices_[i].second);
    devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(i));
}

RetType CoreService::unknownDevType(const Value& dev_type) const {
    std::string message = "Unknown device type for direct init: " + pysem::str(dev_type);
    logger_.error("{}", message);
    return RetType(RetCode::ERROR_INIT_OBJECT, message);
}

RetType CoreService::initDev(const Value& sn, const Value& address, const Value& dev_type,
                             const Value& is_custom_calibration) {
    Value where = address;
    std::optional<std::int64_t> type = devTypeNumber(dev_type);
    if (pysem::truthy(address)) {
        if (!type || !device_registry::isDevType(*type)) return unknownDevType(dev_type);
        logger_.info("Directly init device: {} with address: {}, dev_type: {}", pysem::str(sn),
                     pysem::str(address), pysem::str(dev_type));
    } else {
        std::optional<ScanEntry> entry = scanEntry(sn);
        if (!entry) return notScanned(sn);
        where = entry->address;
        type = pysem::clampedInt(entry->devType);  // past int64 no type, as its whole number
        if (findDevice(sn)) {
            std::string message =
                "There is device with the same SN(" + pysem::str(sn) + "), skip this init";
            logger_.warning("{}", message);
            return RetType(RetCode::OK, message);
        }
    }
    if (!usableSerialNumber(sn)) {
        std::string message = "Invalid serial number: " + pysem::repr(sn);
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
    // The registry is asked first: a type it rejects is a failed initialisation, whatever
    // path the type came by (a direct call's unknown type was answered before).
    LoadedDeviceClass cls = hooks_.loader->load(dev_type);
    logger_.debug("Loading {} from: {} dir : {}", cls.className, cls.moduleText, cls.moduleDir);
    bool local = !pysem::truthy(webClientId_);  // the client id alone picks web or local links
    if (local && pysem::truthy(address) && !device_registry::interfaceFor(dev_type)) {
        return unknownDevType(Value(dev_type));
    }
    std::shared_ptr<CommPort> port = comm();
    if (!port) {
        return RetType(RetCode::ERROR_COMM_NOT_INIT,
                       "No communication service: set a web callback first");
    }
    std::shared_ptr<DeviceLink> link =
        local ? openLocalLink(*port, sn, address, dev_type) : port->initDeviceConn(sn);
    if (!link) {
        std::string message = "Fail to connect device: " + pysem::str(sn);
        logger_.error("{}", message);
        return RetType(RetCode::ERROR_DISCONNECT, message);
    }
    std::shared_ptr<Device> driver =
        cls.construct(DeviceArgs{sn.asStr(), address, dev_type, link, std::nullopt});
    if (!driver) throw RuntimeError("driver class " + cls.className + " built no driver");
    std::shared_ptr<Device> replaced;
    for (;;) {
        Registration registration =
            registerDevice(sn, driver, local ? nullptr : port.get(), replaced);
        if (registration == Registration::done) break;
        if (registration == Registration::hostToldGone) return removedWhileMade(*driver);
        // A web hand-over between making the link and registering the driver gave every
        // driver it found a link to the new callback: this one gets one too.
        port = comm();
        if (port) driver->setConnection(port->initDeviceConn(sn));
    }
    std::lock_guard operation(driver->operationLock());
    return driver->runInstanceInit(is_custom_calibration);
}

// Removed while it was made (a DeInitDev or teardown side by side): the host heard of it
// before it heard "disconnect", so it stays unregistered, as if removed right after.
RetType CoreService::removedWhileMade(Device& driver) {
    driver.claimRemoval();
    RetType result = Device::toldGone(driver.sn());
    logger_.error("{}", *result.msg);
    return result;
}

// The interface follows the device type when the address is known, else the scanner that
// saw the device; null when the link could not be opened.
std::shared_ptr<DeviceLink> CoreService::openLocalLink(CommPort& port, const Value& sn,
                                                       const Value& address,
                                                       std::int64_t dev_type) {
    Value interface = pysem::truthy(address) ? Value(*device_registry::interfaceFor(dev_type))
                                             : port.getDeviceInterface(sn);
    if (!port.connectDevice(sn, address, interface).ok()) return nullptr;
    return port.getDeviceConn(sn);
}

RetType CoreService::DeInitDev(const Value& sn) {
    std::optional<StopRequest> heard;
    RetType result = deInit(sn, heard);
    if (heard) throw *std::move(heard);
    return result;
}

RetType CoreService::deInit(const Value& sn, std::optional<StopRequest>& heard) {
    // Every wait (for the device, for the host) may see the table change: the driver is
    // looked up again after it, and only the driver this call took on is removed.
    for (;;) {
        std::shared_ptr<Device> driver = findDevice(sn);
        if (!driver || driver->removalClaimed()) {
            std::string message = "[DeInit] Can not find sn: " + pysem::str(sn);
            logger_.error("{}", message);
            return RetType(RetCode::ERROR_GET_SN, message);
        }
        if (driver->isWebMode()) {
            if (!tellHostGone(sn, driver, heard)) continue;
        } else if (!driver->claimRemoval()) {
            continue;
        }
        unregisterDevice(sn, driver);
        logger_.debug("DeInit for {}", pysem::str(sn));
        return RetType();
    }
}

bool CoreService::tellHostGone(const Value& sn, const std::shared_ptr<Device>& driver,
                               std::optional<StopRequest>& heard) {
    // Between two operations, on the link the last one used.
    std::lock_guard operation(driver->operationLock());
    std::shared_ptr<DeviceLink> link = driver->connection();
    const bool callback = link && link->hasWebCallback();  // serialisation may take it away
    bool taken = false;
    // A stop that came while waiting for the device is answered before the host hears of it:
    // raised inside the host's callback, it would look like one the host raised after hearing.
    // The driver is taken on only then, and only while it is still the one registered.
    checkStopThen([&] {
        if (!claimForRemoval(sn, driver)) return;
        taken = true;
        if (!callback) return;
        try {
            link->sendWithDefaults(Value("disconnect"));
        } catch (const StopRequest& stop) {
            if (!heard) heard = stop;
        } catch (const std::exception&) {
            // The host failed: the driver stays registered and serving, as if never taken
            // on, so that a later removal tells the host again.
            driver->releaseRemoval();
            throw;
        }
    });
    return taken;
}

RetType CoreService::getDeviceConnection(const Value& sn) const {
    std::shared_ptr<Device> driver = findDevice(sn);
    if (!driver) {
        std::string message = "Can not find sn: " + pysem::str(sn);
        logger_.error("{}", message);
        return RetType(RetCode::ERROR_GET_SN, message);
    }
    std::shared_ptr<DeviceLink> link = driver->connection();
    return RetType(RetCode::OK, std::nullopt, link ? link->object() : Value());
}

void CoreService::setWebCallback(const Value& web_callback) {
    if (!pysem::truthy(webClientId_)) return;
    logger_.info("{} web callback", web_callback.isNone() ? "Clear" : "Set");
    // Everything new is made first, with nothing held (the host's code runs here): a stop or a
    // failure meanwhile leaves the service and every driver on the callback they had.
    std::shared_ptr<CommPort> port = hooks_.makeWebComm(web_callback, webClientId_);
    for (;;) {
        const std::vector<std::shared_ptr<Device>> table = drivers();
        std::vector<std::shared_ptr<DeviceLink>> links;
        for (const auto& driver : table) links.push_back(port->initDeviceConn(Value(driver->sn())));
        if (publishWebLinks(table, port, links)) return;
    }
}

bool CoreService::publishWebLinks(const std::vector<std::shared_ptr<Device>>& table,
                                  std::shared_ptr<CommPort>& port,
                                  std::vector<std::shared_ptr<DeviceLink>>& links) {
    std::lock_guard lock(tables_);
    // A driver registered or removed meanwhile: the links are made again for the new table.
    if (table != driversLocked()) return false;
    // One step that waits for no driver: an operation already running ends on the link it
    // started with, and the ones after it take the new link. What is replaced goes with the
    // arguments, after the lock.
    comm_.swap(port);
    for (std::size_t i = 0; i < table.size(); ++i) links[i] = table[i]->setConnection(links[i]);
    return true;
}

}  // namespace orv
