/*
 * Binds the scanner interface and the LAN scanner to Python. A Python subclass is reached from the
 * core through the trampoline's scan(), while a LAN scan started from Python goes through
 * scanner_queue::run, which drops the GIL and then refills the object's `_recv_queue`. The
 * interface is registered first, since the LAN scanner names it as its base and inherits the queue
 * attribute from it.
 */
#include "host_calls/python_call.hpp"
#include "links/comm_docs.hpp"
#include "links/scanner_queue.hpp"
#include "logging/comm_logger.hpp"
#include "objects/abstract_check.hpp"
#include "objects/native_part.hpp"
#include "orv/discovery/in_turn.hpp"
#include "orv/discovery/lan_scanner.hpp"
#include "orv/pysem/errors.hpp"
#include "register.hpp"
#include "shared_types/py_enums.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"
#include "support/python_lifetime.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace {

// These are copies placed on the class, so assigning to them from Python leaves the constants of
// the core scanner as they are.
void registerClassConstants(py::object cls) {
    cls.attr("SRC_PORT") = LanScanner::SRC_PORT;
    py::list timeouts;
    timeouts.append(static_cast<int>(LanScanner::RECV_TIMEOUT[0]));  // 2, an int
    timeouts.append(LanScanner::RECV_TIMEOUT[1]);
    cls.attr("RECV_TIMEOUT") = timeouts;
    cls.attr("BUF_SIZE") = LanScanner::BUF_SIZE;
    cls.attr("broadcast_addr") =
        py::make_tuple(std::string(LanScanner::BROADCAST_IP), LanScanner::BROADCAST_PORT);
    cls.attr("cmd") = std::string(LanScanner::CMD);
}

// Lets Python classes implement the scanner interface; the core reaches their scan().
class PyDevScanner : public DevScanner, public py::trampoline_self_life_support {
public:
    using DevScanner::DevScanner;

    // The core may call this from a scan running without the GIL, so the GIL is taken before any
    // Python object is touched. The override's result is converted back to a RetType before the
    // GIL is let go.
    RetType scan() override {
        orv::binding::GilHeld gil;
        py::function f = py::get_override(static_cast<const DevScanner*>(this), "scan");
        if (!f) throw TypeError("scan() is not defined");  // the abstract check keeps this out
        return retTypeFrom(callPythonWith(f), "scan");
    }
};

}  // namespace

void registerScanners(py::module_& m) {
    // dynamic_attr gives each instance a `__dict__`, which is where scanner_queue keeps its list.
    py::class_<DevScanner, PyDevScanner, py::smart_holder> base(m, "DevScanner", py::dynamic_attr(),
                                                                docs::comm::devScanner);
    base.attr("__module__") = "orvcore.QEXCommService";
    installAbstractCheck(base, {"scan"});
    base.def(py::init_alias<>());
    base.def(
        "scan", [](py::handle) { return py::none(); },  // the interface's does nothing
        docs::comm::devScannerScan);
    base.def_property_readonly("_logger", [](py::handle) { return commLogger(); });
    scanner_queue::addAttribute(base);

    py::class_<LanScanner, DevScanner, py::smart_holder> lan(m, "_LANScanner", py::dynamic_attr(),
                                                             docs::comm::lanScanner);
    lan.attr("__module__") = "orvcore.QEXCommService";
    registerClassConstants(lan);
    lan.def(py::init<>());
    lan.def(
        "scan",
        [owner = py::handle(lan)](const py::object& self, const Value& scanMode) {
            // The static_cast below relies on this check having refused other classes. `owner` is
            // a borrowed handle because an owning reference from the method to its class would
            // form a cycle.
            requireInstanceOf(self, owner, "scan");
            // Converted here because the lambda given to run() executes without the GIL; it
            // captures only the finished enum value.
            const ScanMode mode = scanModeArg(scanMode);
            return scanner_queue::run(self, [mode](DevScanner& scanner) {
                return static_cast<LanScanner&>(scanner).scanWithMode(mode);
            });
        },
        py::arg("scanMode") = enums::member(ScanMode::SCAN_NORMAL), docs::comm::lanScan);
    // Python's exit hooks run once the threads it waits for have ended: a daemon thread's
    // wait in line ends there instead of going on through the interpreter's shutdown.
    atPythonExit(m, "_end_scan_turn_waits", [] { endTurnWaits(); });
}

}  // namespace orv::binding
