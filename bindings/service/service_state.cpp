#include <iterator>

#include "host_calls/python_call.hpp"
#include "objects/instance_slots.hpp"
#include "objects/native_part.hpp"
#include "orv/pysem/errors.hpp"
#include "service/service_binding.hpp"
#include "shared_types/py_enums.hpp"
#include "support/gil.hpp"
#include "values/truthy.hpp"
#include "values/value_caster.hpp"

namespace orv::binding::service {

namespace {

// The stored names of the core's fields, in the order construction sets them; the
// communication service is never part of the state.
constexpr const char* kRunning = "running";
constexpr const char* kVersion = "version";
constexpr const char* kRoot = "_ORVCoreService__working_root";
constexpr const char* kFiles = "_ORVCoreService__files_dir";
constexpr const char* kLog = "_ORVCoreService__log_dir";
constexpr const char* kLogger = "_ORVCoreService__logger";
constexpr const char* kClientId = "web_client_id";
constexpr const char* kScanInfo = "_ORVCoreService__scan_info";
constexpr const char* kScanDfu = "_ORVCoreService__scan_dfu";
constexpr const char* kDevices = "_ORVCoreService__deviceList";
constexpr const char* kComm = "_ORVCoreService__comm";
constexpr const char* kKeys[] = {kRunning, kVersion,  kRoot,     kFiles,   kLog,
                                 kLogger,  kClientId, kScanInfo, kScanDfu, kDevices};

py::object pythonLogger(const std::string& name, const log::Extra& extra) {
    const py::object logging = importModule("logging");
    py::object logger = methodOf(logging, "getLogger")(name);
    if (extra.empty()) return logger;
    py::dict fields;
    for (const auto& [key, value] : extra) fields[textToPython(key)] = value;
    return methodOf(logging, "LoggerAdapter")(logger, fields);
}

[[noreturn]] void badField(const char* key) {
    throw TypeError(std::string("ORVCoreService state: '") + key + "' has an unexpected type");
}

// state[key]: a dict subclass's own __getitem__ is Python code.
py::object stateItem(const py::dict& state, const char* key) {
    return itemOf(state, py::handle(textToPython(key)));
}

py::object field(const py::dict& state, const char* key, PyTypeObject* type) {
    py::object value = stateItem(state, key);
    if (type && !PyObject_TypeCheck(value.ptr(), type)) badField(key);
    return value;
}

std::string text(const py::dict& state, const char* key) {
    return field(state, key, &PyUnicode_Type).cast<std::string>();
}

void loggerFromState(const py::dict& state, ServiceState& out) {
    const py::object logging = importModule("logging");
    py::object logger = stateItem(state, kLogger);
    log::Extra extra;
    if (isInstanceOf(logger, attrOf(logging, "LoggerAdapter"))) {
        py::object extra_dict = attrOf(logger, "extra");
        if (!py::isinstance<py::dict>(extra_dict)) badField(kLogger);
        for (auto [key, value] : dictOf(extra_dict)) {
            if (!py::isinstance<py::str>(key) || !py::isinstance<py::str>(value)) badField(kLogger);
            extra.emplace_back(key.cast<std::string>(), value.cast<std::string>());
        }
        logger = attrOf(logger, "logger");
    }
    if (!isInstanceOf(logger, attrOf(logging, "Logger"))) badField(kLogger);
    out.loggerName = strOf(attrOf(logger, "name"));
    out.loggerExtra = std::move(extra);
}

ScanTable scanInfoFromState(const py::dict& state) {
    ScanTable table;
    for (auto [sn, entry] : dictOf(field(state, kScanInfo, &PyDict_Type))) {
        if (!py::isinstance<py::str>(sn) || !PyList_Check(entry.ptr()) || lengthOf(entry) != 3) {
            badField(kScanInfo);
        }
        py::list e = py::reinterpret_borrow<py::list>(entry);
        if (!py::isinstance<py::str>(e[0]) || !PyLong_CheckExact(e[1].ptr()) ||
            !PyBool_Check(e[2].ptr())) {
            badField(kScanInfo);
        }
        table.set(sn.cast<std::string>(), {e[0].cast<std::string>(), int64Of(e[1]), truthy(e[2])});
    }
    return table;
}

DeviceTable devicesFromState(const py::dict& state) {
    DeviceTable devices;
    for (auto [sn, driver] : dictOf(field(state, kDevices, &PyDict_Type))) {
        if (!py::isinstance<py::str>(sn) || !isInstanceOf(driver, py::type::of<Device>())) {
            badField(kDevices);
        }
        devices.emplace_back(fromPython(sn), heldObject<Device>(driver));
    }
    return devices;
}

// A Python subclass's instance keeps its own fields in its __dict__; the facade class's own
// instances have none. Null for those.
py::object instanceDict(const py::handle& self) {
    if (Py_TYPE(self.ptr())->tp_dictoffset == 0) return py::object();
    PyObject* fields = PyObject_GenericGetDict(self.ptr(), nullptr);
    if (!fields) throwPythonError();
    return py::reinterpret_steal<py::object>(fields);
}

// The (key, value) pairs of `dict` as they are now: comparing a key runs its class's code,
// which may change the dict under a walk of its own.
py::list itemsOf(const py::handle& dict) {
    PyObject* items = PyDict_Items(dict.ptr());
    if (!items) throwPythonError();
    return py::reinterpret_steal<py::list>(items);
}

bool coreKey(const py::handle& key) {
    for (const char* k : kKeys) {
        if (equalOf(textToPython(k), key)) return true;
    }
    return false;
}

// The core's fields, each of the type __getstate__ writes it with, are taken back into the
// core; every other entry is a field of the instance's own and becomes its __dict__. The
// communication service never travels, and an instance without a __dict__ has no place for
// fields of its own: either refuses the state.
ServiceState coreStateFrom(const py::dict& state, const py::object& own_fields, py::dict& own) {
    bool complete = true;
    for (const char* key : kKeys) complete = complete && dictHas(state, textToPython(key));
    for (const py::handle item : itemsOf(state)) {
        const py::handle key = PyTuple_GET_ITEM(item.ptr(), 0);
        if (coreKey(key)) continue;
        if (!own_fields || equalOf(textToPython(kComm), key)) complete = false;
        setItemOf(own, key, PyTuple_GET_ITEM(item.ptr(), 1));
    }
    if (!complete) throw ValueError("ORVCoreService state holds keys it was not written with");
    ServiceState out;
    out.running = truthy(field(state, kRunning, &PyBool_Type));
    out.version = text(state, kVersion);
    out.dirs = {text(state, kRoot), text(state, kFiles), text(state, kLog)};
    loggerFromState(state, out);
    py::object client = stateItem(state, kClientId);
    if (!client.is_none() && !py::isinstance<py::str>(client)) badField(kClientId);
    out.webClientId = fromPython(client);
    out.scanInfo = scanInfoFromState(state);
    out.scanDfu = fromPython(field(state, kScanDfu, &PyDict_Type));
    out.devices = devicesFromState(state);
    return out;
}

// A state is the core's and the instance's fields, or, when slots of the instance hold
// values, the interpreter's pair of those fields and the slot values by name.
OwnState splitState(const py::handle& self, const py::object& state) {
    std::optional<OwnState> parts = readOwnState(state);
    if (!parts) {
        throw TypeError(
            "ORVCoreService state must be a dict, or a pair of dicts: fields and slots");
    }
    if (!slotsOfItsClass(self, parts->slots)) {
        throw ValueError("ORVCoreService state holds keys it was not written with");
    }
    return *std::move(parts);
}

// The whole state is read before anything changes: a state refused leaves the service as
// it was. An instance made by __new__ alone (copyreg's reconstruction, a crafted pickle) is
// first constructed as the class's own reduction constructs it, with no arguments.
void setState(const py::object& self, const py::object& state_obj) {
    requireInstanceOf(self, py::type::of<CoreService>(), "__setstate__");
    const OwnState state = splitState(self, state_obj);
    const py::object own_fields = instanceDict(self);
    py::dict own;
    ServiceState core = coreStateFrom(state.fields, own_fields, own);
    if (!hasNativePart(self)) callPythonWith(attrOf(py::type::of<CoreService>(), "__init__"), self);
    self.cast<CoreService&>().restore(std::move(core));
    if (own_fields && PyObject_GenericSetDict(self.ptr(), own.ptr(), nullptr) != 0) {
        throwPythonError();
    }
    replaceSlots(self, state.slots);
}

// Drops the host callback from every driver's connection (a connection that cannot take
// one, a local link, fails here), then copies the fields: the core's, then the instance's
// own in the order it set them. A name the core holds is the core's field, whatever an
// instance's __dict__ holds under it. Slots holding values come as the interpreter saves
// them, in a pair after the fields.
py::object getState(const py::object& self) {
    requireInstanceOf(self, py::type::of<CoreService>(), "__getstate__");
    CoreService& svc = self.cast<CoreService&>();
    for (const auto& item : svc.devices()) {
        methodOf(attrOf(py::cast(item.second), "connection"), "set_web_callback")(py::none());
    }
    ServiceState s = svc.state();
    py::dict scan_info;
    for (const auto& [sn, entry] : s.scanInfo.items())
        scan_info[textToPython(sn)] = toPython(entry.toValue());
    py::dict devices;
    for (const auto& [sn, driver] : s.devices) setItemOf(devices, toPython(sn), py::cast(driver));
    py::dict state;
    state[kRunning] = s.running;
    state[kVersion] = s.version;
    state[kRoot] = s.dirs.root;
    state[kFiles] = s.dirs.files;
    state[kLog] = s.dirs.log;
    state[kLogger] = pythonLogger(s.loggerName, s.loggerExtra);
    state[kClientId] = toPython(s.webClientId);
    state[kScanInfo] = scan_info;
    state[kScanDfu] = toPython(s.scanDfu);
    state[kDevices] = devices;
    if (const py::object own = instanceDict(self)) {
        for (const py::handle item : itemsOf(own)) {
            const py::handle key = PyTuple_GET_ITEM(item.ptr(), 0);
            if (!coreKey(key) && !equalOf(textToPython(kComm), key)) {
                setItemOf(state, key, PyTuple_GET_ITEM(item.ptr(), 1));
            }
        }
    }
    return ownState(self, state);
}

}  // namespace

void bindSerialisation(py::class_<CoreService, std::shared_ptr<CoreService>>& cls) {
    // The state as the instance's own __getstate__ gives it: a subclass may change what it
    // saves.
    cls.def("__reduce__", [](const py::object& self) {
        // A subclass's __getstate__ is Python code, called through the gate (python_call.hpp).
        return py::make_tuple(py::type::handle_of(self), py::tuple(),
                              callPython(attrOf(self, "__getstate__"), py::tuple()));
    });
    cls.def("__getstate__", &getState);
    // Set as an attribute: pybind11 would take a method named __setstate__ for a
    // constructor, but here the service already exists and takes the state over.
    cls.attr("__setstate__") =
        py::cpp_function(&setState, py::is_method(cls), py::name("setstate"), py::arg("state"));
}

}  // namespace orv::binding::service
