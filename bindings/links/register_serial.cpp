/*
 * Binds the serial port link and scanner to Python, plus a test hook that replaces the list of
 * serial ports. The link converts Python arguments and drops the GIL around its blocking calls;
 * the scanner leaves its scan to scanner_queue, which also keeps the received lines. The hook
 * installs a SerialSystem that lists chosen ports but still opens them through termios.
 */
#include <pybind11/stl.h>

#include "links/comm_docs.hpp"
#include "links/scanner_queue.hpp"
#include "logging/comm_logger.hpp"
#include "objects/native_part.hpp"
#include "orv/discovery/serial_scanner.hpp"
#include "orv/links/serial_connection.hpp"
#include "orv/links/termios_port.hpp"
#include "register.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"
#include "values/real_number.hpp"
#include "values/truthy.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace {

constexpr const char* kModule = "orvcore.QEXCommService";

// Only the member RSP_NONE means "no reply"; the link reads every other reply type alike, so
// any other object, as in the host, asks for a reply.
RspType replyType(const Value& rsp_type) {
    return rsp_type.isEnum<RspType>() ? rsp_type.as<RspType>() : RspType::RSP_STRING;
}

void registerLink(py::module_& m) {
    py::class_<ComPortConn, DevConnection, py::smart_holder> cls(m, "_ComPortConn",
                                                                 docs::comm::comPortConn);
    cls.attr("__module__") = kModule;
    // None is the default and is handed on as a Value, so the link itself decides what a missing
    // port means.
    cls.def(py::init([](const Value& dev_port) { return std::make_shared<ComPortConn>(dev_port); }),
            py::arg("devPort") = py::none());
    cls.def(
        "initConnection",
        [](ComPortConn& c, const py::object& reboot) {
            // Has to precede the release: testing an arbitrary object for truth can run its own
            // `__bool__` or `__len__`, which needs the GIL.
            bool restart = truthy(reboot);
            orv::binding::GilReleased release;
            return c.initConnection(restart);
        },
        py::arg("reboot") = false, docs::comm::comPortInitConnection);
    cls.def("getConnAvailable", &ComPortConn::getConnAvailable, "Check connection is ready or not.",
            py::call_guard<orv::binding::GilReleased>());
    cls.def("setConnTimeout", &ComPortConn::setConnTimeout, py::arg("timeout") = py::none(),
            py::call_guard<orv::binding::GilReleased>(), docs::comm::comPortSetConnTimeout);
    // The rspType default is read from `_RspType` on the module as this statement runs, so that
    // enum must have been added to `m` earlier.
    cls.def(
        "sendCmd",
        [](ComPortConn& c, const Value& cmd, const Value& rsp_type, RealNumber user_delay) {
            orv::binding::GilReleased release;
            return c.sendCmd(cmd, replyType(rsp_type), user_delay);
        },
        py::arg("cmd"), py::arg("rspType") = m.attr("_RspType").attr("RSP_NONE"),
        py::arg("user_delay") = ComPortConn::kDefaultUserDelay, docs::comm::comPortSendCmd);
    cls.def("closeConnection", &ComPortConn::closeConnection,
            py::call_guard<orv::binding::GilReleased>(), docs::comm::closeConnection);
    cls.def_property_readonly("_DEVPORT", &ComPortConn::devPort);
    // A lambda stands in for a getter because the baud rate is a class constant; with no setter,
    // assigning to it from Python raises AttributeError.
    cls.def_property_readonly("_BAUDRATE",
                              [](const ComPortConn&) { return ComPortConn::kBaudrate; });
    cls.def_property_readonly("_logger", [](const ComPortConn&) { return commLogger(); });
    // The name passed is the full dotted one, here "orvcore.QEXCommService._ComPortConn", matching
    // the `__module__` set above.
    registerNative<ComPortConn>(cls, std::string(kModule) + "._ComPortConn");
}

void registerScanner(py::module_& m) {
    py::class_<ComPortScanner, DevScanner, py::smart_holder> cls(
        m, "_ComPortScanner", py::dynamic_attr(), docs::comm::comPortScanner);
    cls.attr("__module__") = kModule;
    cls.def(py::init([] { return std::make_shared<ComPortScanner>(); }));
    // Defines a scan() without arguments that refuses a foreign self, runs without the GIL and
    // refills the object's `_recv_queue`.
    scanner_queue::defineScan(cls, docs::comm::comPortScan);
    registerNative<ComPortScanner>(cls, std::string(kModule) + "._ComPortScanner");
}

// Real termios ports behind a port listing the test chooses, with every read time-out and
// write limit scaled so probes of silent pty devices and writes to stalled ones stay short.
class ListedPorts : public SerialSystem {
public:
    // Takes the listing by value and moves it in, so the object owns its ports independently of
    // the Python list they came from.
    ListedPorts(std::vector<SerialPortInfo> ports, double scale)
        : ports_(std::move(ports)), scale_(scale) {}
    std::unique_ptr<SerialPort> makePort(const std::optional<std::string>& name, int baudrate,
                                         double timeout) override {
        // The read time-out is scaled here, and the scale is passed on as well for the limits the
        // port sets itself. With a scale of 0.1, a time-out of 2 seconds becomes 0.2.
        return makeTermiosPort(name, baudrate, timeout * scale_, scale_);
    }
    // Returns a copy, so a caller changing its list does not affect later listings.
    std::vector<SerialPortInfo> listPorts() override { return ports_; }

private:
    std::vector<SerialPortInfo> ports_;
    double scale_;
};

void registerTestSeam(py::module_& m) {
    py::module_ testing = m.attr("testing");
    testing.def(
        "use_serial_ports",
        [](const std::optional<std::vector<std::tuple<std::string, std::string, std::string>>>&
               ports,
           double timeout_scale) {
            // None ends the replacement, whereas an empty list is a listing of its own: it
            // installs a system that reports no ports at all.
            if (!ports) return setSerialSystem(nullptr);
            std::vector<SerialPortInfo> listing;
            for (const auto& [device, description, hwid] : *ports) {
                // The order of the tuple is the order of the SerialPortInfo fields being
                // initialised; swapping two of them would still compile, as all three are strings.
                listing.push_back({device, description, hwid});
            }
            setSerialSystem(std::make_shared<ListedPorts>(std::move(listing), timeout_scale));
        },
        py::arg("ports").none(true), py::arg("timeout_scale") = 1.0,
        "Lists the given (device, description, hwid) ports over real termios ports; None "
        "restores the system's serial ports.");
}

}  // namespace

// DevConnection and DevScanner must be registered before this runs, because pybind11 rejects a
// class with an unknown base. `m` must also have its `testing` submodule by then.
void registerSerial(py::module_& m) {
    registerLink(m);
    registerScanner(m);
    registerTestSeam(m);
}

}  // namespace orv::binding
