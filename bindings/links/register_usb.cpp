/*
 * Binds the USB link, its scanner and the two SPI enums to Python. registerUsb first gives the SPI
 * layer its loader, then registers the enums, since a default argument of the link is one of their
 * members. Link calls that release the GIL do so through a call guard, and the scanner goes
 * through scanner_queue like the other native ones.
 */
#include <pybind11/stl.h>

#include "links/comm_docs.hpp"
#include "links/ft4222_bridge.hpp"
#include "links/scanner_queue.hpp"
#include "objects/native_part.hpp"
#include "orv/discovery/usb_scanner.hpp"
#include "orv/links/usb_connection.hpp"
#include "register.hpp"
#include "shared_types/py_enums.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace {

using release_gil = py::call_guard<orv::binding::GilReleased>;

// registerType returns the Python enum class, so the docstring can be set on it directly.
void registerSpiEnums(py::module_& m) {
    enums::registerType(m, EnumTraits<SpiTracSeq>::type()).attr("__doc__") = docs::comm::spiTracSeq;
    enums::registerType(m, EnumTraits<SpiRet>::type()).attr("__doc__") = docs::comm::spiRet;
}

void registerUsbConn(py::module_& m) {
    py::class_<UsbConnection, DevConnection, py::smart_holder> cls(m, "_USBConn",
                                                                   docs::comm::usbConn);
    // The two `_USBConn__` names are what Python's mangling makes of `__checkReadback` and
    // `__dumpBytesArray` inside a class named _USBConn.
    cls.def(py::init<const Value&>(), py::arg("sn") = "")
        .def("initConnection", &UsbConnection::initConnection, release_gil(),
             docs::comm::usbInitConnection)
        .def("getConnAvailable", &UsbConnection::getConnAvailable, release_gil(),
             "Check connection is ready or not.")
        .def("setConnTimeout", &UsbConnection::setConnTimeout, py::arg("timeout") = py::none(),
             docs::comm::usbSetConnTimeout)
        .def(
            "sendCmd",
            [](UsbConnection& link, const Value& cmd, const Value&, const Value& user_delay) {
                // The reply type is accepted but not used, which keeps the call compatible with
                // the interface's sendCmd(cmd, rspType, user_delay). Unlike the TCP link, a wrong
                // type is therefore not refused here.
                return link.sendCmd(cmd, user_delay);
            },
            py::arg("cmd"), py::arg("rspType") = enums::member(RspType::RSP_NONE),
            py::arg("user_delay") = UsbConnection::kDefaultUserDelay, release_gil(),
            docs::comm::usbSendCmd)
        .def("closeConnection", &UsbConnection::closeConnection, release_gil(),
             docs::comm::usbCloseConnection)
        .def("_USBConn__checkReadback", &UsbConnection::checkReadback, py::arg("readback"),
             py::arg("cmd_id") = py::none())
        .def("_USBConn__dumpBytesArray", &UsbConnection::dumpBytesArray, py::arg("byte_array"),
             py::arg("seq") = enums::member(SpiTracSeq::SEQ_ORIGINAL))
        .def_property_readonly("_usb_serial", &UsbConnection::usbSerial);
    // Copied onto the class at registration; the user_delay default above is a separate value and
    // does not follow a change made to these from Python.
    cls.attr("delay") = UsbConnection::kDelay;
    cls.attr("win_min_delay") = UsbConnection::kWinMinDelay;
    cls.attr("worst_perf_time") = UsbConnection::kWorstPerfTime;
    cls.attr("BUF_SIZE") = UsbConnection::kBufSize;
}

void registerUsbScanner(py::module_& m) {
    // dynamic_attr provides the instance dictionary that `_recv_queue` is stored in.
    py::class_<UsbScanner, DevScanner, py::smart_holder> cls(m, "_USBScanner", py::dynamic_attr(),
                                                             docs::comm::usbScanner);
    cls.def(py::init<>());
    scanner_queue::defineScan(cls, docs::comm::usbScan);
}

}  // namespace

void registerUsb(py::module_& m) {
    // Passes the function itself, not the result of calling it.
    spi::setLoader(loadFt4222);
    registerSpiEnums(m);
    registerUsbConn(m);
    registerUsbScanner(m);
}

}  // namespace orv::binding
