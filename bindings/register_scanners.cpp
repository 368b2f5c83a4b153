/*
 * Exposes the LAN scanner to Python as a concrete class over an abstract scanner base. The base
 * carries the queue attribute that scanners inherit, and a scan runs in C++ without the GIL before
 * its outcome is turned into Python objects.
 */
#include "orv/discovery/lan_scanner.hpp"
#include "py_enums.hpp"
#include "register.hpp"
#include "scanner_queue.hpp"
#include "value_caster.hpp"

namespace orv::binding {

namespace {

void setClassConstants(py::object cls) {
    cls.attr("SRC_PORT") = LanScanner::SRC_PORT;
    py::list timeouts;
    timeouts.append(py::int_(static_cast<int>(LanScanner::RECV_TIMEOUT[0])));  // 2, an int
    timeouts.append(py::float_(LanScanner::RECV_TIMEOUT[1]));
    cls.attr("RECV_TIMEOUT") = timeouts;
    cls.attr("BUF_SIZE") = LanScanner::BUF_SIZE;
    // A (host, port) pair, the form Python's socket calls take for an IPv4 address.
    cls.attr("broadcast_addr") =
        py::make_tuple(std::string(LanScanner::BROADCAST_IP), LanScanner::BROADCAST_PORT);
    cls.attr("cmd") = std::string(LanScanner::CMD);
}

}  // namespace

void registerScanners(py::module_& m) {
    // Abstract: no constructor, so the base itself cannot be created.
    py::class_<DevScanner, std::shared_ptr<DevScanner>> base(m, "DevScanner", py::dynamic_attr());
    base.attr("__module__") = "orvcore.QEXCommService";
    scanner_queue::addAttribute(base);

    py::class_<LanScanner, DevScanner, std::shared_ptr<LanScanner>> lan(m, "_LANScanner",
                                                                        py::dynamic_attr());
    lan.attr("__module__") = "orvcore.QEXCommService";
    setClassConstants(lan);
    lan.def(py::init<>());
    // Takes self as a Python object, not a LanScanner&, because the result step needs the instance
    // itself as well as the C++ scanner.
    lan.def(
        "scan",
        [](const py::object& self, const Value& scanMode) {
            auto& scanner = self.cast<LanScanner&>();
            const ScanMode mode = scanModeArg(scanMode);
            RetType scanned;
            {
                // Lets other Python threads run during the scan; the block ends, retaking the GIL,
                // before any Python result is made.
                py::gil_scoped_release nogil;
                scanned = scanner.scanWithMode(mode);
            }
            return scanner_queue::result(self, scanner, scanned);
        },
        py::arg("scanMode") = enums::member(ScanMode::SCAN_NORMAL));
}

}  // namespace orv::binding
