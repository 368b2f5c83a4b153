/*
 * Resolves a device type to a module and class name, and from there to a constructor. A lookup
 * validates the type, then tries the override table, then the compiled families.
 * NativeDeviceLoader looks the resulting names up in its own module table, which nativeDrivers()
 * fills from those same families. The override table is shared process-wide, so each access here
 * holds overrideMutex().
 */
#include "orv/service/device_registry.hpp"

#include <mutex>

#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/device.hpp"
#include "orv/service/family.hpp"

namespace orv {

namespace device_registry {

namespace {

// The class a compiled family registered for the type, if any.
std::optional<DevClassInfo> fromFamilies(std::int64_t dev_type) {
    // The first match wins: if two families served one type, the earlier in families() order would
    // supply the class.
    for (const drivers::Family& family : drivers::families()) {
        for (const auto& served : family.served()) {
            if (static_cast<std::int64_t>(served.type) == dev_type) {
                return DevClassInfo{served.module, served.className};
            }
        }
    }
    return std::nullopt;
}

ForkSafeMutex& overrideMutex() {
    static constinit OnFirstUse<ForkSafeMutex> m;
    return *m;
}

std::map<std::int64_t, DevClassInfo>& overrides() {
    static constinit OnFirstUse<std::map<std::int64_t, DevClassInfo>> table;
    return *table;
}

}  // namespace

bool isDevType(std::int64_t dev_type) { return EnumTraits<QEXDevType>::type().hasValue(dev_type); }

DevClassInfo lookup(std::int64_t dev_type) { return lookup(Value(dev_type)); }

DevClassInfo lookup(const Value& whole_type) {
    // Runs before either table is consulted, so an override stored under a number that is no
    // member is never reached.
    const std::int64_t dev_type = pysem::memberValue(EnumTraits<QEXDevType>::type(), whole_type);
    {
        // The entry is copied into the return value while the lock is held, since
        // clearTestOverrides() on another thread could destroy it. The block ends before the
        // families are walked, which needs no lock.
        std::lock_guard lock(overrideMutex());
        auto it = overrides().find(dev_type);
        if (it != overrides().end()) return it->second;
    }
    if (auto info = fromFamilies(dev_type)) return *info;
    return {};
}

std::optional<DevInterface> interfaceFor(std::int64_t dev_type) {
    // These two types are members as well, so they must be tested before the isDevType() line,
    // which would answer LAN for them.
    if (dev_type == static_cast<std::int64_t>(QEXDevType::DEV_PD_COMPORT)) {
        return DevInterface::COMPORT;
    }
    if (dev_type == static_cast<std::int64_t>(QEXDevType::DEV_RVM_USB)) return DevInterface::USB;
    if (isDevType(dev_type)) return DevInterface::LAN;
    return std::nullopt;
}

void overrideForTesting(std::int64_t dev_type, DevClassInfo info) {
    std::lock_guard lock(overrideMutex());
    overrides()[dev_type] = std::move(info);
}

void clearTestOverrides() {
    std::lock_guard lock(overrideMutex());
    overrides().clear();
}

}  // namespace device_registry

void NativeDeviceLoader::add(const std::string& module, const std::string& class_name,
                             Factory factory) {
    // Adding the same module and class name again replaces the earlier factory.
    modules_[module][class_name] = std::move(factory);
}

LoadedDeviceClass NativeDeviceLoader::load(std::int64_t dev_type) {
    DevClassInfo info = device_registry::lookup(dev_type);
    auto module = modules_.find(info.module);
    if (module == modules_.end()) {
        throw RuntimeError("No module named " + pysem::strRepr(info.module));
    }
    ValueList names;
    // The map iterates in key order, so the list is sorted whatever the order of add() calls:
    // classes added as B, then A read ['A', 'B'].
    for (const auto& entry : module->second) names.emplace_back(entry.first);
    LoadedDeviceClass loaded{info.className, "<module " + pysem::strRepr(info.module) + ">",
                             pysem::repr(Value(std::move(names))), nullptr};
    // The class is taken from the module only when the driver is built, as a host module's
    // attribute would be.
    auto cls = module->second.find(info.className);
    if (cls != module->second.end()) {
        loaded.construct = cls->second;
    } else {
        std::string message = "module " + pysem::strRepr(info.module) + " has no attribute " +
                              pysem::strRepr(info.className);
        // The message is captured by value because the closure outlives this call; the error
        // appears when construct is invoked, not during load().
        loaded.construct = [message](const DeviceArgs&) -> std::shared_ptr<Device> {
            throw AttributeError(message);
        };
    }
    return loaded;
}

NativeDeviceLoader& nativeDrivers() {
    static constinit OnFirstUse<NativeDeviceLoader> loader{[] {
        NativeDeviceLoader compiled;
        for (const drivers::Family& family : drivers::families()) {
            for (const auto& cls : family.classes()) {
                compiled.add(cls.module, cls.name, cls.factory);
            }
        }
        return compiled;
    }};
    return *loader;
}

}  // namespace orv
