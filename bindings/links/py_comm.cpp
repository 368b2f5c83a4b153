/*
 * Lets the C++ facade use services, driver classes, logging and printing that live in Python.
 * pythonServiceHooks() fills in callbacks that find their Python names when they run; the two comm
 * makers wrap the Python service they create in a PyCommPort, which forwards operations by method
 * name. PyDeviceLoader finds a driver's module first and builds the driver later, through the
 * `construct` function it returns. As the core may call without the GIL, the callbacks and
 * forwarded operations take it themselves.
 */
#include "links/py_comm.hpp"

#include "host_calls/python_call.hpp"
#include "links/py_device_link.hpp"
#include "objects/kept_objects.hpp"
#include "objects/native_part.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/service/device.hpp"
#include "shared_types/py_enums.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"

namespace orv::binding {

namespace {

py::object facadeName(const char* name) {
    // Read from the module at every call, so a name replaced in orvcore.ORVCoreService takes
    // effect at the next use.
    return attrOf(importModule("orvcore.ORVCoreService"), name);
}

std::shared_ptr<PyObjectHandle> hold(py::object obj) {
    return std::make_shared<PyObjectHandle>(std::move(obj));
}

// Driver classes come from the module the registry names, as the facade's module sees it.
class PyDeviceLoader : public DeviceLoader {
public:
    LoadedDeviceClass load(std::int64_t dev_type) override {
        orv::binding::GilHeld gil;
        py::tuple info = tupleOf(callPythonWith(facadeName("getDevClassInfo"), dev_type));
        if (info.size() != 2) throw ValueError("getDevClassInfo must answer (module, class name)");
        std::shared_ptr<PyObjectHandle> module = hold(info[0]);
        std::string class_name = strOf(info[1]);
        // The result goes on as the text of the whole list, such as "['A', 'B']", not as separate
        // names.
        py::object names = methodOf(importModule("builtins"), "dir")(info[0]);
        LoadedDeviceClass loaded{class_name, strOf(info[0]), strOf(names), nullptr};
        // Runs after load() has returned, so it takes the GIL again and owns copies of what it
        // needs; the shared handle keeps the module alive until then. The class is looked up by
        // name at each construction.
        loaded.construct = [module, class_name](const DeviceArgs& args) {
            orv::binding::GilHeld gil;
            py::object driver = methodOf(module->object(), class_name.c_str())(
                args.sn, toPython(args.address), args.devtype, deviceLinkToPython(args.connection));
            // The facade holds the Python object, which holds its C++ part: a driver of a
            // Python subclass of a bound class keeps its own operations and attributes while it
            // is registered, and the collector sees the facade keep the driver object.
            Device* device = heldObject<Device>(driver).get();
            // The raw pointer is good only while the Python object lives, so the object travels
            // with it as its owner. The pointer is read in a statement of its own because `driver`
            // is moved from here.
            return ownedByPython(device, std::move(driver));
        };
        return loaded;
    }
};

}  // namespace

// Creates a handle without taking the GIL; the makers in pythonServiceHooks() hold it around this
// call.
PyCommPort::PyCommPort(py::object service) : handle_(hold(std::move(service))) {}

RetType PyCommPort::scanDevices(ScanMode mode, const Value& interface) {
    orv::binding::GilHeld gil;
    py::object result = call("scanDevices")(enums::member(mode), toPython(interface));
    // Kept before the conversion, which yields a separate C++ RetType; the Python object itself
    // would otherwise be lost to takeLastScan().
    lastScan_ = hold(result);
    return retTypeFrom(result, "scanDevices");
}

RetType PyCommPort::connectDevice(const Value& sn, const Value& address, const Value& interface) {
    orv::binding::GilHeld gil;
    return retTypeFrom(call("connectDevice")(toPython(sn), toPython(address), toPython(interface)),
                       "connectDevice");
}

std::shared_ptr<DeviceLink> PyCommPort::getDeviceConn(const Value& sn) {
    orv::binding::GilHeld gil;
    py::object answer = call("getDeviceConn")(toPython(sn));
    // The link sits in the RetData of a result object here, while initDeviceConn() gets it as the
    // direct answer. A RetData of None gives a null link.
    return deviceLinkFromPython(attrOf(answer, "RetData"));
}

Value PyCommPort::getDeviceInterface(const Value& sn) {
    orv::binding::GilHeld gil;
    return fromPython(call("getDeviceInterface")(toPython(sn)));
}

std::shared_ptr<DeviceLink> PyCommPort::initDeviceConn(const Value& sn) {
    orv::binding::GilHeld gil;
    return deviceLinkFromPython(call("initDeviceConn")(toPython(sn)));
}

py::object PyCommPort::takeLastScan() {
    // Moving the handle out empties the field, so a scan result is handed over once: a second call
    // without a new scan returns a null py::object, which is not Python's None. The caller must
    // hold the GIL, since the copy returned adds a reference.
    std::shared_ptr<PyObjectHandle> last = std::move(lastScan_);
    return last ? last->object() : py::object();
}

ServiceHooks pythonServiceHooks() {
    // Nothing is imported while the hooks are put together; a missing Python name shows up only
    // when its hook runs.
    ServiceHooks hooks;
    hooks.makeLocalComm = []() -> std::shared_ptr<CommPort> {
        orv::binding::GilHeld gil;
        return std::make_shared<PyCommPort>(callPythonWith(facadeName("QEXCommService")));
    };
    hooks.makeWebComm = [](const Value& callback,
                           const Value& client_id) -> std::shared_ptr<CommPort> {
        orv::binding::GilHeld gil;
        // The callback and client id are converted here, under the GIL, and passed by position.
        return std::make_shared<PyCommPort>(callPythonWith(
            facadeName("QEXWebCommService"), toPython(callback), toPython(client_id)));
    };
    hooks.applyLogging = [] {
        orv::binding::GilHeld gil;
        // The QEXLogging object is needed for this one call and is dropped at the end of the
        // statement, still under the GIL.
        methodOf(callPythonWith(facadeName("QEXLogging")), "applyLogger")();
    };
    hooks.loader = std::make_shared<PyDeviceLoader>();
    hooks.print = [](const std::string& line) {
        orv::binding::GilHeld gil;
        // Going through Python's print sends the line to the current sys.stdout, so redirected or
        // captured output includes it.
        methodOf(importModule("builtins"), "print")(line);
    };
    return hooks;
}

}  // namespace orv::binding
