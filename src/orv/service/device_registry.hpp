#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "orv/base/enums.hpp"
#include "orv/pysem/value.hpp"

namespace orv {

class Device;
struct DeviceArgs;

// Which driver class serves a device type: the Python module that holds it and its name.
struct DevClassInfo {
    std::string module;
    std::string className;
};

namespace device_registry {

bool isDevType(std::int64_t dev_type);
// ValueError "N is not a valid QEXDevType" for a type no member has. A test's override
// wins, then the family that registered the type; a type no compiled family serves names no
// module, so initialising it fails for the missing module.
DevClassInfo lookup(std::int64_t dev_type);
// The same for an int of any size: looked up through its nearest int64, refused printed whole.
DevClassInfo lookup(const Value& whole_type);
// The power detector sits on a COM port, the converter module behind the USB bridge, every
// other instrument on the LAN; nullopt for a type no member has.
std::optional<DevInterface> interfaceFor(std::int64_t dev_type);

// Lets tests serve a device type with a driver class of their own.
void overrideForTesting(std::int64_t dev_type, DevClassInfo info);
void clearTestOverrides();

}  // namespace device_registry

// What the facade gets for a device type before it builds the driver: the texts of its
// debug line and the class's constructor.
struct LoadedDeviceClass {
    std::string className;
    std::string moduleText;
    std::string moduleDir;  // the names the module holds, as a list's text form
    std::function<std::shared_ptr<Device>(const DeviceArgs&)> construct;
};

class DeviceLoader {
public:
    virtual ~DeviceLoader() = default;
    virtual LoadedDeviceClass load(std::int64_t dev_type) = 0;
};

// Serves the drivers compiled into the core: each registers its constructor under the
// module and class name the registry gives for its types.
class NativeDeviceLoader : public DeviceLoader {
public:
    using Factory = std::function<std::shared_ptr<Device>(const DeviceArgs&)>;

    void add(const std::string& module, const std::string& class_name, Factory factory);
    // ModuleNotFoundError-like RuntimeError when nothing is registered under the module,
    // AttributeError when the module lacks the class.
    LoadedDeviceClass load(std::int64_t dev_type) override;

private:
    std::map<std::string, std::map<std::string, Factory>> modules_;
};

// The drivers of every compiled family (see service/family.hpp), filled at first use.
NativeDeviceLoader& nativeDrivers();

}  // namespace orv
