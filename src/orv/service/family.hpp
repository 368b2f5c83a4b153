#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv/base/enums.hpp"
#include "orv/service/device.hpp"

namespace orv::drivers {

// What one driver family tells the library: the Python module it appears as (under
// orvcore.qexdev), its driver classes, and the device types it serves. One registration
// serves the device registry, nativeDrivers() and the binding, so a new family edits no
// shared list: CMake finds every src/orv/drivers/<family>/family.cpp and calls its
// ORV_DRIVER_FAMILY function once, on first use.
class Family {
public:
    using Factory = std::function<std::shared_ptr<Device>(const DeviceArgs&)>;
    struct DriverClass {
        std::string module;  // qualified: orvcore.qexdev.<module>
        std::string name;
        Factory factory;
    };
    struct Served {
        QEXDevType type;
        std::string module;  // qualified, the module of the class named
        std::string className;
    };

    explicit Family(std::string key) : key_(std::move(key)) {}

    // A module under orvcore.qexdev, as the registry and Python callers name it; the classes
    // and types that follow belong to it. The first is the family's own module; a family
    // whose models live in modules of their own names one module per model.
    Family& module(std::string name) {
        if (module_.empty()) module_ = name;
        current_ = std::move(name);
        return *this;
    }
    // A driver class, built in two phases through Device::create<T>.
    template <class T>
    Family& driverClass(std::string name) {
        classes_.push_back({qualified(current_), std::move(name),
                            [](const DeviceArgs& args) -> std::shared_ptr<Device> {
                                return Device::create<T>(args);
                            }});
        return *this;
    }
    // The registry hands this device type to the named class of this family.
    Family& serves(QEXDevType type, std::string class_name) {
        served_.push_back({type, qualified(current_), std::move(class_name)});
        return *this;
    }

    const std::string& key() const { return key_; }  // the family's folder name
    const std::string& moduleName() const { return module_; }
    std::string qualifiedModule() const { return qualified(module_); }
    static std::string qualified(const std::string& module) { return "orvcore.qexdev." + module; }
    const std::vector<DriverClass>& classes() const { return classes_; }
    const std::vector<Served>& served() const { return served_; }

private:
    std::string key_;
    std::string module_;
    std::string current_;
    std::vector<DriverClass> classes_;
    std::vector<Served> served_;
};

// Every family compiled into the library, in folder-name order.
const std::vector<Family>& families();
const Family* findFamily(std::string_view key);

}  // namespace orv::drivers

// Opens a family's registration in src/orv/drivers/<key>/family.cpp, at file scope; its
// body sees the names of orv::drivers:
//     ORV_DRIVER_FAMILY(probe) { family.module("DevProbe").driverClass<Probe>("Probe"); }
#define ORV_DRIVER_FAMILY(key)                                   \
    namespace orv::drivers {                                     \
    void registerFamily_##key(Family& family);                   \
    }                                                            \
    void orvDriverFamily_##key(::orv::drivers::Family& family) { \
        ::orv::drivers::registerFamily_##key(family);            \
    }                                                            \
    void orv::drivers::registerFamily_##key(Family& family)
