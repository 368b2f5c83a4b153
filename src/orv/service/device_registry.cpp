#include "orv/service/device_registry.hpp"

#include <mutex>

#include "orv/base/errors.hpp"
#include "orv/base/pytext.hpp"
#include "orv/drivers/family.hpp"
#include "orv/service/device.hpp"

namespace orv {

namespace device_registry {

namespace {

DevClassInfo builtIn(QEXDevType type) {
    using T = QEXDevType;
    const std::string pkg = "orvcore.qexdev.";
    switch (type) {
        case T::DEV_TAVEL_28A:
            return {pkg + "DevTavel", "Tavel28A"};
        case T::DEV_TAVEL_26A:
            return {pkg + "DevTavel", "Tavel26A"};
        case T::DEV_TAVEL_39A:
            return {pkg + "DevTavel", "Tavel39A"};
        case T::DEV_QUARN_BRIO_28A:
        case T::DEV_QUARN_BRIO_28A_VT:
            return {pkg + "DevQuarnBrio", "QuarnBrio28A"};
        case T::DEV_QUARN_BRIO_26A:
            return {pkg + "DevQuarnBrio", "QuarnBrio26A"};
        case T::DEV_QUARN_BRIO_39A:
            return {pkg + "DevQuarnBrio", "QuarnBrio39A"};
        case T::DEV_QUARN_ALTO_28A:
        case T::DEV_QUARN_ALTO_28A_VT:
            return {pkg + "DevQuarnAlto", "QuarnAlto28A"};
        case T::DEV_QUARN_ALTO_26A:
            return {pkg + "DevQuarnAlto", "QuarnAlto26A"};
        case T::DEV_QUARN_ALTO_39A:
            return {pkg + "DevQuarnAlto", "QuarnAlto39A"};
        case T::DEV_TRILLCELL:
            return {pkg + "DevTrillCell", "TrillCell"};
        case T::DEV_TRILLCELL_EVB:
            return {pkg + "DevTrillCell", "TrillCellEvb"};
        case T::DEV_TRILLCELL_ORBIT:
            return {pkg + "DevTrillCell", "TrillCellOrbit"};
        case T::DEV_TRILLCELL_MARL:
            return {pkg + "DevTrillCell", "TrillCellMarl"};
        case T::DEV_QUARNCORA:
            return {pkg + "DevQuarnCora", "QuarnCora"};
        case T::DEV_RIS_CONTROLLER:
            return {pkg + "DevMetasurface", "RISController"};
        case T::DEV_RIS_RDTOOL:
            return {pkg + "DevMetasurface", "RISRdtool"};
        case T::DEV_UD_00E:
        case T::DEV_UD_00F:
            return {pkg + "DevOstrel", "Ostrel"};
        case T::DEV_RVM_USB:
            return {pkg + "DevFreqShifter", "UDConverter"};
        case T::DEV_PD_COMPORT:
            return {pkg + "DevPowerSense", "PD"};
    }
    return {};
}

// The class a compiled family registered for the type, if any.
std::optional<DevClassInfo> fromFamilies(std::int64_t dev_type) {
    for (const drivers::Family& family : drivers::families()) {
        for (const auto& served : family.served()) {
            if (static_cast<std::int64_t>(served.type) == dev_type) {
                return DevClassInfo{served.module, served.className};
            }
        }
    }
    return std::nullopt;
}

std::mutex overrideMutex;
std::map<std::int64_t, DevClassInfo>& overrides() {
    static std::map<std::int64_t, DevClassInfo> table;
    return table;
}

}  // namespace

bool isDevType(std::int64_t dev_type) { return EnumTraits<QEXDevType>::type().hasValue(dev_type); }

DevClassInfo lookup(std::int64_t dev_type) {
    if (!isDevType(dev_type)) {
        throw ValueError(std::to_string(dev_type) + " is not a valid QEXDevType");
    }
    {
        std::lock_guard lock(overrideMutex);
        auto it = overrides().find(dev_type);
        if (it != overrides().end()) return it->second;
    }
    if (auto info = fromFamilies(dev_type)) return *info;
    return builtIn(static_cast<QEXDevType>(dev_type));
}

std::optional<DevInterface> interfaceFor(std::int64_t dev_type) {
    if (dev_type == static_cast<std::int64_t>(QEXDevType::DEV_PD_COMPORT)) {
        return DevInterface::COMPORT;
    }
    if (dev_type == static_cast<std::int64_t>(QEXDevType::DEV_RVM_USB)) return DevInterface::USB;
    if (isDevType(dev_type)) return DevInterface::LAN;
    return std::nullopt;
}

void overrideForTesting(std::int64_t dev_type, DevClassInfo info) {
    std::lock_guard lock(overrideMutex);
    overrides()[dev_type] = std::move(info);
}

void clearTestOverrides() {
    std::lock_guard lock(overrideMutex);
    overrides().clear();
}

}  // namespace device_registry

void NativeDeviceLoader::add(const std::string& module, const std::string& class_name,
                             Factory factory) {
    modules_[module][class_name] = std::move(factory);
}

LoadedDeviceClass NativeDeviceLoader::load(std::int64_t dev_type) {
    DevClassInfo info = device_registry::lookup(dev_type);
    auto module = modules_.find(info.module);
    if (module == modules_.end()) {
        throw RuntimeError("No module named " + py::strRepr(info.module));
    }
    ValueList names;
    for (const auto& entry : module->second) names.emplace_back(entry.first);
    LoadedDeviceClass loaded{info.className, "<module " + py::strRepr(info.module) + ">",
                             py::repr(Value(std::move(names))), nullptr};
    // The class is taken from the module only when the driver is built, as a host module's
    // attribute would be.
    auto cls = module->second.find(info.className);
    if (cls != module->second.end()) {
        loaded.construct = cls->second;
    } else {
        std::string message = "module " + py::strRepr(info.module) + " has no attribute " +
                              py::strRepr(info.className);
        loaded.construct = [message](const DeviceArgs&) -> std::shared_ptr<Device> {
            throw AttributeError(message);
        };
    }
    return loaded;
}

NativeDeviceLoader& nativeDrivers() {
    static NativeDeviceLoader loader = [] {
        NativeDeviceLoader compiled;
        for (const drivers::Family& family : drivers::families()) {
            for (const auto& cls : family.classes()) {
                compiled.add(cls.module, cls.name, cls.factory);
            }
        }
        return compiled;
    }();
    return loader;
}

}  // namespace orv
