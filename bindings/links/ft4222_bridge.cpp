#include "links/ft4222_bridge.hpp"

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "host_calls/python_call.hpp"
#include "orv/log/log_failure.hpp"
#include "support/gil.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace {

constexpr const char* kPackage = "ft4222";

// The bridge's package stands where the vendor's C library would: it is the platform, not the
// application, and runs under the USB link's lock, which stays held from a command to its
// reply.
constexpr const char* kBridgeIsPlatform = "the SPI bridge's own library";

// Runs one call into the package: the core calls without the GIL, and a Python failure
// leaves as a BridgeError so no Python state travels with it.
template <class F>
auto packageCall(F&& call) {
    orv::binding::GilHeld gil(kBridgeIsPlatform);
    try {
        return call();
    } catch (const PythonError& e) {
        throw spi::BridgeError(log::describeFailure(e));
    }
}

py::object setting(const char* module, const char* enumeration, const char* member) {
    return attrOf(attrOf(importModule(module), enumeration), member);
}

// The package's names for the settings of spi::MasterSetup; one member each is all the link
// asks for.
const char* memberName(spi::IoMode) { return "SINGLE"; }
const char* memberName(spi::ClockDivider) { return "DIV_4"; }
const char* memberName(spi::ClockPhase) { return "CLK_LEADING"; }
const char* memberName(spi::ClockPolarity) { return "IDLE_LOW"; }
const char* memberName(spi::SlaveSelect) { return "SS0"; }

class PyDevice : public spi::Device {
public:
    explicit PyDevice(py::object device) : device_(std::move(device)) {}

    void spiMasterInit(const spi::MasterSetup& s) override {
        packageCall([&] {
            // Looked up at every set-up, as the package may be replaced between uses.
            methodOf(device_.object(), "spiMaster_Init")(
                setting("ft4222.SPIMaster", "Mode", memberName(s.mode)),
                setting("ft4222.SPIMaster", "Clock", memberName(s.clock)),
                setting("ft4222.SPI", "Cpha", memberName(s.cpha)),
                setting("ft4222.SPI", "Cpol", memberName(s.cpol)),
                setting("ft4222.SPIMaster", "SlaveSelect", memberName(s.slaveSelect)));
        });
    }

    std::string singleReadWrite(std::string_view data, bool endTransaction) override {
        Value read = packageCall([&] {
            return fromPython(methodOf(device_.object(), "spiMaster_SingleReadWrite")(
                py::bytes(data.data(), data.size()), endTransaction));
        });
        return read.asBytes();
    }

private:
    PyObjectHandle device_;  // dropping the package's device object releases the bridge
};

class PyFt4222 : public spi::Library {
public:
    PyFt4222(py::object package, py::object library)
        : package_(std::move(package)), library_(std::move(library)) {}

    std::string describe() const override { return package_.str(); }

    std::int64_t createDeviceInfoList() override {
        Value count = packageCall(
            [&] { return fromPython(methodOf(library_.object(), "createDeviceInfoList")()); });
        return count.asInt();
    }

    Value getDeviceInfoDetail(std::int64_t index, bool update) override {
        return packageCall([&] {
            return fromPython(methodOf(library_.object(), "getDeviceInfoDetail")(index, update));
        });
    }

    std::unique_ptr<spi::Device> openBySerial(const std::string& serial) override {
        return packageCall([&]() -> std::unique_ptr<spi::Device> {
            return std::make_unique<PyDevice>(methodOf(library_.object(), "openBySerial")(serial));
        });
    }

private:
    PyObjectHandle package_;
    PyObjectHandle library_;
};

bool isAbsentPackage(const PythonError& e) {
    return e.matches(PyExc_ModuleNotFoundError) && strOf(attrOf(e.value(), "name")) == kPackage;
}

}  // namespace

std::shared_ptr<spi::Library> loadFt4222() {
    orv::binding::GilHeld gil(kBridgeIsPlatform);
    py::object package;
    try {
        package = importModule(kPackage);
    } catch (const PythonError& e) {
        if (isAbsentPackage(e)) throw spi::LibraryNotFound(log::describeFailure(e));
        throw;
    }
    py::object library = attrOf(package, kPackage);
    return std::make_shared<PyFt4222>(std::move(package), std::move(library));
}

}  // namespace orv::binding
