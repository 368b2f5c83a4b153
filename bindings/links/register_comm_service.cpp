/*
 * Publishes the communication services to Python, along with a hook that swaps in links for tests.
 * Arguments are converted while the GIL is held; operations that may reach a link then run inside
 * released(), so other Python threads go on and a link written in Python can take the GIL for its
 * own calls. Results are converted once the GIL is back. A link leaves through linkToPython, which
 * gives the caller the application's own object where there is one.
 */
#include <functional>

#include "host_calls/python_call.hpp"
#include "links/comm_docs.hpp"
#include "links/link_objects.hpp"
#include "logging/log_sink.hpp"
#include "objects/kept_objects.hpp"
#include "orv/service/comm_service.hpp"
#include "orv/service/web_comm_service.hpp"
#include "register.hpp"
#include "shared_types/py_enums.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"
#include "support/released.hpp"
#include "values/exact_str.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace {

using Service = CommService;

std::shared_ptr<Service> makeService(const py::object& log_path, const py::object&) {
    if (!log_path.is_none()) {
        // fileConfig disables existing loggers that the file does not name unless told otherwise,
        // which would silence loggers the application has already made. If the file cannot be
        // read, the exception leaves from here and no service is created.
        methodOf(importModule("logging.config"), "fileConfig")(
            log_path, py::arg("disable_existing_loggers") = false);
        loggingChanged();
    }
    return std::make_shared<Service>();
}

py::object deviceConn(Service& s, const Value& sn) {
    // Only the core call runs without the GIL; everything below handles Python objects and needs
    // it back.
    RetType r = released([&] { return s.getDeviceConn(sn); });
    Value link = std::move(r.data);
    // The link is taken out of the result before the general conversion, so that only linkToPython
    // decides how it appears in Python. A moved-from Value has no promised content, hence the
    // explicit reset.
    r.data = Value();
    py::object out = retTypeToPython(r);
    // Runs for failed results too: a Value that holds no link falls through to the plain
    // conversion in linkToPython.
    setAttrOf(out, "RetData", linkToPython(link));
    return out;
}

void bindCommService(py::module_& m) {
    using Class = py::class_<Service, std::shared_ptr<Service>>;
    Class cls(m, "QEXCommService", seenByCollector<Class>(), docs::comm::commService);
    // Makes the class report the Python module that users import it from, for instance in its
    // repr.
    cls.attr("__module__") = "orvcore.QEXCommService";
    // This is the mangled form of `__version` inside a class QEXCommService, so Python code that
    // reads the private name finds it.
    cls.attr("_QEXCommService__version") = std::string(Service::VERSION);
    cls.def(py::init(&makeService), py::arg("log_path") = py::none(),
            py::arg("disconnect_callback") = py::none());
    // pybind11 converts default arguments while the method is being registered, so the Python
    // enums behind these two members must be available by then.
    cls.def(
        "scanDevices",
        [](Service& s, const Value& scanMode, const Value& interface) {
            return released([&] { return s.scanDevices(scanMode, interface); });
        },
        py::arg("scanMode") = enums::member(ScanMode::SCAN_NORMAL),
        py::arg("interface") = enums::member(DevInterface::LAN), docs::comm::scanDevices);
    // Takes the raw object so that its Python type can be checked before it becomes a Value.
    // Unlike the operations that may reach a link, this one keeps the GIL throughout.
    cls.def(
        "getDeviceInterface",
        [](Service& s, const py::object& sn) {
            requireExactStr(sn, "sn");
            return enums::member(s.getDeviceInterface(fromPython(sn)));
        },
        py::arg("sn"), docs::comm::getDeviceInterface);
    cls.def(
        "connectDevice",
        [](Service& s, const Value& sn, const Value& address, const Value& interface) {
            return released([&] { return s.connectDevice(sn, address, interface); });
        },
        py::arg("sn"), py::arg("address"), py::arg("interface"), docs::comm::connectDevice);
    cls.def("getDeviceConn", &deviceConn, py::arg("sn"), docs::comm::getDeviceConn);
    cls.def(
        "sendDevice",
        [](Service& s, const Value& sn, const py::args& param) {
            ValueList params;
            // Reads Python objects, so it has to finish before the GIL is released. The order is
            // kept: sendDevice(sn, "x", 2) gives the list "x", 2, and a call with sn alone gives
            // an empty list.
            for (py::handle p : param) params.push_back(fromPython(p));
            return released([&] { return s.sendDevice(sn, params); });
        },
        py::arg("sn"), docs::comm::sendDevice);
    cls.def(
        "setConnParam",
        [](Service& s, const Value& sn, const Value& timeout) {
            return released([&] { return s.setConnParam(sn, timeout); });
        },
        py::arg("sn"), py::arg("timeout"), docs::comm::setConnParam);
    // Bound directly, so it runs with the GIL held.
    cls.def("queryVer", &Service::queryVer, docs::comm::queryVer);
    // One-argument operations by serial number; all may reach a link, so all release the GIL.
    auto bySn = [&cls](const char* name, RetType (Service::*op)(const Value&),
                       const char* doc = nullptr) {
        // The bound lambda copies `op` because it lives on in the Python class after this helper
        // has returned; `cls` is used only during registration and can stay a reference.
        cls.def(
            name,
            [op](Service& s, const Value& sn) {
                return released([&] { return std::invoke(op, s, sn); });
            },
            py::arg("sn"), doc);
    };
    bySn("disConnDevice", &Service::disConnDevice, docs::comm::disConnDevice);
    bySn("getCommState", &Service::getCommState, docs::comm::getCommState);
    bySn("_getCLCStat", &Service::getCLCStat);
    bySn("_reInitPD", &Service::reInitPD);
    auto withCmd = [&cls](const char* name, RetType (Service::*op)(const Value&, const Value&)) {
        cls.def(
            name,
            [op](Service& s, const Value& sn, const Value& cmd) {
                return released([&] { return std::invoke(op, s, sn, cmd); });
            },
            py::arg("sn"), py::arg("cmd"));
    };
    // These two pass a serial number and a command, and have no docstring.
    withCmd("_sendCLCCmd", &Service::sendCLCCmd);
    withCmd("_sendPD", &Service::sendPD);
}

// Web links are made by the package's `_webConn` class, looked up when each link is made.
Value makeWebLink(const std::string& sn, const Value& callback, const std::string& clientId) {
    // Takes no GIL of its own, so it must be reached with the GIL held. The WebCommService
    // bindings below keep it for that reason: releasing it around initDeviceConn would let Python
    // calls run here without it.
    return fromPython(methodOf(importModule("orvcore.QEXCommService"), "_webConn")(
        sn, toPython(callback), clientId));
}

void bindWebCommService(py::module_& m) {
    using Class = py::class_<WebCommService, std::shared_ptr<WebCommService>>;
    // Registered without a base class, so in Python this is no subclass of QEXCommService and
    // offers just the methods defined here.
    Class cls(m, "QEXWebCommService", seenByCollector<Class>(), docs::comm::webCommService);
    cls.attr("__module__") = "orvcore.QEXCommService";
    cls.def(py::init([](const py::object& web_callback, const py::object& web_client_id) {
                // Checked first, so a wrong client id raises before a service exists. The callback
                // is converted without such a check.
                requireExactStr(web_client_id, "web_client_id");
                return std::make_shared<WebCommService>(fromPython(web_callback),
                                                        fromPython(web_client_id), &makeWebLink);
            }),
            py::arg("web_callback"), py::arg("web_client_id"));
    cls.def(
        "set_web_callback",
        [](WebCommService& s, const py::object& cb) { s.setWebCallback(fromPython(cb)); },
        py::arg("web_callback"), docs::comm::webServiceSetCallback);
    cls.def(
        "initDeviceConn",
        [](WebCommService& s, const py::object& sn) {
            requireExactStr(sn, "sn");
            return toPython(s.initDeviceConn(fromPython(sn)));
        },
        py::arg("sn"), docs::comm::initDeviceConn);
}

// Test seam: a Python factory stands in for an interface's link class in services created
// afterwards. None restores the built-in link.
void bindLinkMakerSeam(py::module_& m) {
    // The `testing` submodule must already be on the module when this runs; otherwise the lookup
    // raises AttributeError.
    py::module_ testing = m.attr("testing");
    testing.def(
        "use_link_maker",
        [](const Value& interface, const py::object& maker) {
            // The check guards the typed read below: a plain number or a member of another enum is
            // refused with a TypeError.
            if (!interface.isEnum<DevInterface>())
                throw TypeError("interface must be DevInterface");
            const auto kind = interface.as<DevInterface>();
            if (maker.is_none()) {
                // An empty function is what stands for the built-in link.
                setLinkMaker(kind, {});
                return;
            }
            // Shared so that copies of the maker function share one handle. Copying a py::object
            // instead would change its reference count, which must not happen without the GIL.
            auto factory = std::make_shared<PyObjectHandle>(maker);
            setLinkMaker(kind, [factory](const Value& target) -> std::shared_ptr<DevConnection> {
                // Covers the factory call, the PyLink constructor, which relies on its caller for
                // the GIL, and the release of the temporary Python objects.
                orv::binding::GilHeld gil;
                return std::make_shared<PyLink>(
                    callPythonWith(factory->object(), toPython(target)));
            });
        },
        py::arg("interface"), py::arg("maker").none(true));
}

}  // namespace

void registerCommService(py::module_& m) {
    // Registration needs the Python enums for the default arguments and the `testing` submodule
    // for the last step, so both must be set up before this function is called.
    bindCommService(m);
    bindWebCommService(m);
    bindLinkMakerSeam(m);
}

}  // namespace orv::binding
