/*
 * Registers the facade class ORVCoreService and turns Python arguments into the core's values, and
 * its answers back into Python objects. registerService makes the class and its constructor, then
 * passes it to bindDirectories and bindDevices and to the service binders for dispatch,
 * serialisation and teardown. A scan converts its arguments with the GIL held, runs in the core
 * without it, and retakes it for the host's callback and for building the result. Lists of scan
 * lines that callers pass in are rewritten in place, so their identity is part of the contract.
 */
#include <pybind11/stl.h>

#include "host_calls/python_call.hpp"
#include "links/py_comm.hpp"
#include "links/py_device_link.hpp"
#include "objects/kept_objects.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/service/core_service.hpp"
#include "orv/service/text_arg.hpp"
#include "register.hpp"
#include "service/service_binding.hpp"
#include "service/service_docs.hpp"
#include "shared_types/py_enums.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"
#include "values/truthy.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace {

using Service = std::shared_ptr<CoreService>;

// None becomes an empty optional, which keeps "no root given" distinct from any path.
std::optional<std::string> workingRoot(const py::object& working_root) {
    if (working_root.is_none()) return std::nullopt;
    return requirePathText(pathValue(working_root), "working_root");
}

std::string typeName(const py::handle& obj) { return typeNameOf(obj); }

// The bound functions take plain py::object, so pybind11 lets any type through and the check has
// to happen here. A tuple given as keepDevs, for example, raises a TypeError naming the argument,
// the expected list and the type received.
void requireType(const py::handle& value, const py::handle& type, const char* name,
                 const char* expected) {
    if (!isInstanceOf(value, type)) {
        throw TypeError(std::string("Argument '") + name + "' has incorrect type (expected " +
                        expected + ", got " + typeName(value) + ")");
    }
}

// The result object the scan produced, with its list of lines rewritten in place, so a
// host that passed its own list sees the normalised lines in it.
py::object scanResult(const ScanOutcome& outcome, const py::object& original) {
    // Without a result object from this scan to hand back, the core's result is cast to a new one.
    if (!outcome.fromScan || !original || !isRetType(original)) {
        return py::cast(outcome.result);
    }
    py::object lines = attrOf(original, "RetData");
    if (PyList_Check(lines.ptr()) && outcome.result.data.isList()) {
        const py::list normalised = listOf(toPython(outcome.result.data));
        // The slice spans the whole list, so the lengths need not match: five raw lines that
        // normalise to three leave a list of three.
        setItemOf(lines, py::slice(0, PyList_GET_SIZE(lines.ptr()), 1), normalised);
    }
    return original;
}

py::object scanDevices(CoreService& svc, const py::object& interface, const py::object& callback,
                       const py::object& keep_devs) {
    requireType(keep_devs, reinterpret_cast<PyObject*>(&PyList_Type), "keepDevs", "list");
    // Both conversions read Python objects, so they come before the GIL is released.
    ValueList keep = fromPython(keep_devs).items();
    Value iface = fromPython(interface);
    py::object original;
    ScanCallback host;
    if (truthy(callback)) {
        // The captures refer to this call's own variables, so the callback must not run once
        // svc.scan has returned.
        host = [&callback, &original](ScanMode mode, const Value& ifc) {
            // The core calls this from a scan running without the GIL, which must be held again
            // before any Python object is touched.
            orv::binding::GilHeld gil;
            // Kept so that scanResult can return the host's own object; if the callback runs more
            // than once, the last result stays.
            original = callPythonWith(callback, enums::member(mode), toPython(ifc));
            return retTypeFrom(original, "scan callback");
        };
    }
    ScanOutcome outcome;
    {
        orv::binding::GilReleased release;
        outcome = svc.scan(iface, host, keep);
    }
    // With no callback, a Python communication port may hold the result object of the scan
    // instead. For any other port `original` stays empty and scanResult builds a new object.
    if (!host) {
        if (auto* port = dynamic_cast<PyCommPort*>(svc.comm().get()))
            original = port->takeLastScan();
    }
    return scanResult(outcome, original);
}

py::dict parseScanedResult(const CoreService& svc, const py::object& dev_list) {
    requireType(dev_list, reinterpret_cast<PyObject*>(&PyList_Type), "dev_list", "list");
    ParsedScan parsed = parseScanLines(fromPython(dev_list).items(), svc.logger());
    const py::list normalised = listOf(toPython(Value(parsed.lines)));
    // The caller gets two results: its own list, now holding the normalised lines, and the
    // returned table keyed by serial number.
    PyList_SetSlice(dev_list.ptr(), 0, PyList_GET_SIZE(dev_list.ptr()), normalised.ptr());
    py::dict table;
    for (const auto& [sn, entry] : parsed.table.items())
        table[textToPython(sn)] = toPython(entry.toValue());
    return table;
}

// Only the argument types are checked; the values are not used, and an accepted call answers the
// LAN member.
py::object testDoc(const CoreService&, const py::object& sn, const py::object& args) {
    requireType(sn, reinterpret_cast<PyObject*>(&PyUnicode_Type), "sn", "str");
    requireType(args, reinterpret_cast<PyObject*>(&PyTuple_Type), "args", "tuple");
    return enums::member(DevInterface::LAN);
}

void bindDirectories(py::class_<CoreService, Service>& cls) {
    cls.def(
        "_createDirectory",
        [](CoreService& s, const py::object& directory) {
            return s.createDirectory(pathValue(directory));
        },
        py::arg("directory"));
    cls.def("queryORVCoreVer", &CoreService::queryORVCoreVer, docs::service::queryORVCoreVer);
    cls.def(
        "setRootDirectory",
        [](CoreService& s, const py::object& base, const py::object& files, const py::object& log) {
            return s.setRootDirectory(pathValue(base), pathValue(files), pathValue(log));
        },
        py::arg("base_dir") = py::none(), py::arg("files_dir_name") = "files",
        py::arg("log_dir_name") = "orv_core_log", docs::service::setRootDirectory);
    cls.def("getRootDirectory", &CoreService::getRootDirectory, docs::service::getRootDirectory);
}

void bindDevices(py::class_<CoreService, Service>& cls) {
    // The defaults are built once, here, and shared by later calls, so scanDevices must not modify
    // the keepDevs list. There is no call guard because the function needs the GIL for its
    // conversions and releases it itself.
    cls.def("scanDevices", &scanDevices, py::arg("interface") = enums::member(DevInterface::LAN),
            py::arg("callback") = py::none(), py::arg("keepDevs") = py::list(),
            docs::service::scanDevices);
    cls.def("getScanInfo", &CoreService::getScanInfo, py::arg("sn") = py::none(),
            py::arg("filter") = enums::member(ScanFilter::ALL), docs::service::getScanInfo);
    // The guard covers only the core's method: pybind11 converts the arguments before it and the
    // return value after it, both with the GIL held.
    cls.def("initDev", &CoreService::initDev, py::arg("sn"), py::arg("address") = "",
            py::arg("dev_type") = -1, py::arg("is_custom_calibration") = false,
            py::call_guard<orv::binding::GilReleased>(), docs::service::initDev);
    cls.def("DeInitDev", &CoreService::DeInitDev, py::arg("sn"),
            py::call_guard<orv::binding::GilReleased>(), docs::service::DeInitDev);
    cls.def("getDeviceConnection", &CoreService::getDeviceConnection, py::arg("sn"),
            py::call_guard<orv::binding::GilReleased>(), docs::service::getDeviceConnection);
    cls.def("_parseScanedResult", &parseScanedResult, py::arg("dev_list"));
}

// A package module the facade needs is missing: the installation is broken, and the
// process ends at once rather than run without it.
void exitForMissingModule() {
    callPythonWith(attrOf(importModule("builtins"), "print"),
                   "[ORVCoreService] lib exist but some packages loading failed, please check "
                   "pip install -r requirements.txt",
                   py::arg("flush") = true);
    // print_exc reports the exception being handled, so this function has to be called from inside
    // the except block.
    methodOf(importModule("traceback"), "print_exc")();
    // os._exit skips the interpreter's cleanup and flushes no buffers, hence this flush and the
    // flush=True above.
    methodOf(attrOf(importModule("sys"), "stderr"), "flush")();
    methodOf(importModule("os"), "_exit")(-1);
}

}  // namespace

void registerService(py::module_& m) {
    m.def("_exit_for_missing_module", &exitForMissingModule);
    using Class = py::class_<CoreService, Service>;
    Class cls(m, "ORVCoreService", seenByCollector<Class>(), docs::service::cls);
    // Pickle stores a class by its module and name, so this path must stay importable and lead to
    // the class.
    cls.attr("__module__") = "orvcore.ORVCoreService";
    // Every argument needs a default: __reduce__ supplies an empty tuple, so unpickling constructs
    // the service with no arguments before restoring its state.
    cls.def(py::init([](const py::object& web_callback, const py::object& web_client_id,
                        const py::object& working_root) {
                return std::make_shared<CoreService>(pythonServiceHooks(), fromPython(web_callback),
                                                     fromPython(web_client_id),
                                                     workingRoot(working_root));
            }),
            py::arg("web_callback") = py::none(), py::arg("web_client_id") = py::none(),
            py::arg("working_root") = py::none());
    cls.def_property_readonly("running", &CoreService::running, docs::service::running);
    cls.def_property_readonly("version", &CoreService::version, docs::service::version);
    cls.def_property_readonly(
        "web_client_id", [](const CoreService& s) { return s.webClientId(); },
        docs::service::web_client_id);
    bindDirectories(cls);
    bindDevices(cls);
    cls.def("_setWebCallback", &CoreService::setWebCallback, py::arg("web_callback"),
            py::call_guard<orv::binding::GilReleased>());
    // To Python this is an ordinary method: the interpreter does not call it on its own when the
    // object is freed.
    cls.def("__dealloc__", &CoreService::dealloc);
    cls.def("_testDoc", &testDoc, py::arg("sn"), py::arg("args"));
    // Dispatch answers only names that ordinary lookup does not find, so a method defined on this
    // class hides a driver operation of the same name.
    service::bindDispatch(cls);
    service::bindSerialisation(cls);
    service::bindTeardown(cls);
}

}  // namespace orv::binding
