/*
 * Exposes the core's FPGA programmer to Python as the class FpgaTool. registerFpga creates the
 * class and hands it to four bind functions, which add construction, raw transfers, device
 * commands and the update flow. The bindings read their Python arguments while the GIL is held,
 * run the core operation through released(), and build the Python result afterwards. openTool
 * decides whether the tool works over a lent connection or over a link it opens and owns. Progress
 * reports travel the other way, from the core into Python, and so take the GIL themselves.
 */
#include <pybind11/pybind11.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host_calls/python_call.hpp"
#include "links/py_fpga_link.hpp"
#include "objects/kept_objects.hpp"
#include "orv/links/tcp_connection.hpp"
#include "orv/update/fpga_tool.hpp"
#include "register.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"
#include "support/released.hpp"
#include "update/update_docs.hpp"
#include "values/clamped_int.hpp"
#include "values/exact_str.hpp"
#include "values/truthy.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace {

using update::FpgaTool;

// Becomes the class's `__module__`, so Python shows the type under this name whatever module
// object registerFpga is given.
constexpr const char* kModule = "orvcore.QEXFpga";

// The tool with what Python code sees of it: the connection object itself and the progress
// callback, which the core reads afresh before every report.
struct PyFpgaTool {
    PyFpgaTool(py::object connection, FpgaTool tool)
        : conn(std::move(connection)), core(std::move(tool)) {
        // Registered once for the tool's whole life. The lambda looks up `progress` at report time
        // instead of capturing a callable, so setProgress can swap the callback without touching
        // the core.
        core.setProgressCallback(
            [this](const std::string& phase, std::int64_t done, std::int64_t total) {
                // Without a callback the transfer does not take the GIL for every page.
                if (!hasProgress.load()) return;
                // Reports come out of core operations that run without the GIL; copying a
                // py::object and calling it both need it.
                orv::binding::GilHeld gil;
                // The copy holds a reference of its own, so a callback that assigns a new
                // progress_callback while it runs does not destroy itself.
                const py::object callback = progress;
                // The flag was read before the GIL was taken, so `progress` may have become None
                // in between. The test also skips a false value such as 0, which setProgress flags
                // as present because it compares with None alone.
                if (truthy(callback)) callPythonWith(callback, phase, done, total);
            });
    }
    // Changed with the GIL held, as Python code assigns it.
    void setProgress(py::object callback) {
        hasProgress.store(!callback.is_none());
        // Dropping the former callback can run Python code through its destructor; by then the
        // flag already matches the new value.
        progress = std::move(callback);
    }
    PyFpgaTool(const PyFpgaTool&) = delete;  // the core's callback holds `this`
    PyFpgaTool& operator=(const PyFpgaTool&) = delete;

    // Declared before `core` and therefore destroyed after it: the Python connection object
    // outlives the core's use of its link.
    py::object conn;
    FpgaTool core;
    // Starts as None, not as an empty handle, so the getter has a real object to return before
    // anything is assigned.
    py::object progress = py::none();
    // Mirrors whether `progress` is something other than None. It is atomic because the progress
    // lambda reads it without the GIL while Python code may be assigning.
    std::atomic<bool> hasProgress{false};
};

}  // namespace

// The connection object and the progress callback are the application's, and often refer back
// to what keeps the tool; so may the connection the core's link reaches.
template <>
struct KeptBy<PyFpgaTool> : KeptByCore {
    // Every py::object member of PyFpgaTool has to be visited here; a new one left out would hide
    // its reference from the walk.
    static void members(const PyFpgaTool& tool, MemberVisit& visit) {
        visit(tool.conn);
        visit(tool.progress);
    }
    static void core(const PyFpgaTool& tool, KeptWalk& walk) { walk.part(tool.core.link()); }
    // The callback is copied to a local and then replaced through setProgress, so the flag drops
    // to false with it and the member ends as None, not empty. The local keeps the old callback
    // alive until it has been handed to `out`.
    static void clear(PyFpgaTool& tool, Cleared& out) {
        py::object progress = tool.progress;
        tool.setProgress(py::none());
        out.member(progress);
        out.member(tool.conn);
    }
};

namespace {

// int() of the value, whole; anything it refuses is a type error naming the argument.
Value integerArgument(const py::handle& value, const char* name) {
    try {
        return wholeIntOf(value);
    } catch (const PythonError& e) {
        // A ValueError, as int() gives for "abc", becomes a type error as well. An exception of
        // another kind, for example a RuntimeError raised by the value's own `__int__`, goes on
        // unchanged.
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        throw argumentTypeError(value, name, "int");
    }
}

std::string imagePath(const py::handle& value) {
    // Needed before the cast, which would by itself accept bytes too and would report a wrong type
    // without naming the argument.
    requireStr(value, "image_path");
    return value.cast<std::string>();
}

// A str is copied as UTF-8 and bytes as they are, so a command may hold bytes that are not valid
// text. Other types are refused here, whereas argumentBytes falls back to their text form.
std::string commandBytes(const py::handle& cmd) {
    if (py::isinstance<py::bytes>(cmd)) return cmd.cast<std::string>();
    if (py::isinstance<py::str>(cmd)) return cmd.cast<std::string>();
    throw argumentTypeError(cmd, "cmd", "bytes or str");
}

// An argument of a command word: bytes as they are, any other value as its text form.
std::string argumentBytes(const py::handle& value) {
    // The integer 2 and the string "2" both reach the command as the one character 2; b"2" gets
    // there without a text conversion.
    if (py::isinstance<py::bytes>(value)) return value.cast<std::string>();
    return strOf(value);
}

// The length is passed explicitly, so a zero byte inside a reply does not end it.
py::bytes asBytes(const std::string& s) { return py::bytes(s.data(), s.size()); }

// The types of address and port are checked first, even when a connection is given and neither
// will be used. A given connection then wins over an address; with both None the call ends in the
// ValueError.
std::unique_ptr<PyFpgaTool> openTool(py::object connection, const py::object& address,
                                     const py::object& port) {
    if (!address.is_none() && !py::isinstance<py::str>(address)) {
        throw argumentTypeError(address, "address", "str");
    }
    // A bool passes, being an int subclass in Python, and a float goes on to wholeIntOf. A str
    // such as "5025" is refused, although int() would take it.
    if (!PyLong_Check(port.ptr()) && !PyFloat_Check(port.ptr())) {
        throw argumentTypeError(port, "port", "int");
    }
    if (!connection.is_none()) {
        // The link is made in a statement of its own, before `connection` is moved into the tool.
        // The false marks the link as lent, which `_owns_conn` reports through ownsLink().
        FpgaTool lent(fpgaLinkFor(connection), false);
        return std::make_unique<PyFpgaTool>(std::move(connection), std::move(lent));
    }
    if (address.is_none()) throw ValueError("Either connection or address must be provided");
    // Host and port are taken out of their Python objects before released(), because the connect
    // runs without the GIL and must not touch them.
    const std::string host = address.cast<std::string>();
    const Value port_number = wholeIntOf(port);
    // The core opens its own link; Python code sees it as the _TCPConn it is.
    std::shared_ptr<TcpConnection> link =
        released([&] { return update::openFpgaConnection(host, port_number); });
    // The core's link and the Python object are built from the same shared_ptr, so `_conn` shows
    // the very connection the core works on.
    FpgaTool own(std::make_shared<update::TcpFpgaLink>(link), true);
    return std::make_unique<PyFpgaTool>(py::cast(link), std::move(own));
}

void bindConstruction(py::class_<PyFpgaTool>& cls) {
    // With both None defaults FpgaTool() is a valid call as far as the signature goes; it is
    // openTool that refuses it.
    cls.def(py::init(&openTool), py::arg("connection") = py::none(),
            py::arg("address") = py::none(), py::arg("port") = update::kFpgaPort);
    cls.def_property_readonly("_conn", [](const PyFpgaTool& t) { return t.conn; });
    cls.def_property_readonly("_owns_conn", [](const PyFpgaTool& t) { return t.core.ownsLink(); });
    cls.def_property(
        "progress_callback", [](const PyFpgaTool& t) { return t.progress; },
        [](PyFpgaTool& t, py::object callback) { t.setProgress(std::move(callback)); },
        docs::update::progressCallback);
    // Method and property both go through PyFpgaTool::setProgress, which keeps the flag in step
    // whichever one the caller uses.
    cls.def(
        "set_progress_callback",
        [](PyFpgaTool& t, py::object callback) { t.setProgress(std::move(callback)); },
        py::arg("callback"), docs::update::setProgressCallback);
    cls.def(
        "disconnect", [](PyFpgaTool& t) { released([&] { t.core.disconnect(); }); },
        docs::update::disconnect);
}

void bindTransfers(py::class_<PyFpgaTool>& cls) {
    cls.def(
        "_sendCmd",
        [](PyFpgaTool& t, const py::object& cmd, const py::object& log_print, const Value& size,
           const py::object& isdecode) -> py::object {
            const std::string line = commandBytes(cmd);
            // In text mode sendCmd gets the command alone: log_print and size are not consulted.
            // They count in raw mode, where the reply comes back as bytes.
            if (truthy(isdecode))
                return textToPython(released([&] { return t.core.sendCmd(line); }));
            const bool log = truthy(log_print);
            return asBytes(released([&] { return t.core.sendRawCmd(line, size, log); }));
        },
        py::arg("cmd"), py::arg("log_print") = false, py::arg("size") = update::kFpgaRecvSize,
        py::arg("isdecode") = true);
    cls.def(
        "_getRecv",
        [](PyFpgaTool& t, const py::object& log_print, const Value& size,
           const py::object& isdecode) -> py::object {
            // truthy can run the object's own `__bool__`, so it is evaluated here and not inside
            // the released call.
            const bool log = truthy(log_print);
            // Unlike `_sendCmd`, both modes use size and log_print; isdecode chooses between bytes
            // and text.
            if (!truthy(isdecode)) {
                return asBytes(released([&] { return t.core.getRecv(size, log); }));
            }
            return textToPython(released([&] { return t.core.getRecvText(size, log); }));
        },
        py::arg("log_print") = false, py::arg("size") = update::kFpgaRecvSize,
        py::arg("isdecode") = true);
}

// The tool's operations bound alike: queries, commands of one argument and file checks.
using Query = std::string();
using ArgumentCommand = std::string(std::string_view);
using FileCheck = bool(const std::string&);

// The operation is a template argument, so the lambda captures nothing. An operation whose
// signature is not exactly std::string() does not compile here.
template <Query FpgaTool::*Command>
void bindQuery(py::class_<PyFpgaTool>& cls, const char* name) {
    cls.def(name,
            [](PyFpgaTool& t) { return released([&] { return std::invoke(Command, t.core); }); });
}

template <ArgumentCommand FpgaTool::*Command>
void bindWithArgument(py::class_<PyFpgaTool>& cls, const char* name, const char* arg) {
    cls.def(
        name,
        [](PyFpgaTool& t, const py::object& value) {
            // The command takes a string_view, so the text needs an owner that lives until the
            // call returns; this local is it.
            const std::string argument = argumentBytes(value);
            return released([&] { return std::invoke(Command, t.core, argument); });
        },
        py::arg(arg));
}

void bindCommandSet(py::class_<PyFpgaTool>& cls) {
    bindQuery<&FpgaTool::fpgaCtrlInit>(cls, "_fpgaCtrlInit");
    bindQuery<&FpgaTool::fpgaGetId>(cls, "_fpgaGetId");
    bindQuery<&FpgaTool::fpgaGetVersion>(cls, "_fpgaGetVersion");
    bindQuery<&FpgaTool::fpgaDone>(cls, "_fpgaDone");
    bindQuery<&FpgaTool::fpgaRefresh>(cls, "_fpgaRefresh");
    bindQuery<&FpgaTool::fpgaReinit>(cls, "_fpgaReinit");
    bindQuery<&FpgaTool::fpgaGetInfo>(cls, "_fpgaGetInfo");
    bindQuery<&FpgaTool::fpgaGetControlFwVer>(cls, "_fpgaGetControlFwVer");
    bindQuery<&FpgaTool::fpgaGetSerialNumber>(cls, "_fpgaGetSerialNumber");
    bindWithArgument<&FpgaTool::fpgaCfgMode>(cls, "_fpgaCfgMode", "mode");
    bindWithArgument<&FpgaTool::fpgaErase>(cls, "_fpgaErase", "erase_bits");
    bindWithArgument<&FpgaTool::fpgaRstPagePtr>(cls, "_fpgaRstPagePtr", "section");
    cls.def(
        "_fpgaProgram",
        [](PyFpgaTool& t, const py::object& data_block) {
            requireType(data_block, &PyBytes_Type, "data_block");
            // reinterpret_borrow does no type check of its own, so requireType has to come first.
            const std::string data = py::reinterpret_borrow<py::bytes>(data_block);
            return released([&] { return t.core.fpgaProgram(data); });
        },
        py::arg("data_block"));
    // Returned as bytes, since a plain std::string result would be decoded as UTF-8 on its way to
    // a Python str, and image data need not be valid text.
    cls.def("_fpgaRead",
            [](PyFpgaTool& t) { return asBytes(released([&] { return t.core.fpgaRead(); })); });
}

template <FileCheck FpgaTool::*Check>
void bindFileCheck(py::class_<PyFpgaTool>& cls, const char* name) {
    cls.def(
        name,
        [](PyFpgaTool& t, const py::object& image_path) {
            const std::string path = imagePath(image_path);
            return released([&] { return std::invoke(Check, t.core, path); });
        },
        py::arg("image_path"));
}

void bindChecksAndFlow(py::class_<PyFpgaTool>& cls) {
    bindFileCheck<&FpgaTool::checkUpdateFile>(cls, "_checkUpdateFile");
    bindFileCheck<&FpgaTool::checkFileHeader>(cls, "_checkFileHeader");
    cls.def("_checkControlFwVersion",
            [](PyFpgaTool& t) { return released([&] { return t.core.checkControlFwVersion(); }); });
    cls.def(
        "_fpgaProgramFile",
        [](PyFpgaTool& t, const py::object& image_path, const py::object& device_type) {
            // The path is converted before device_type, so when both are wrong the error names
            // image_path.
            const std::string path = imagePath(image_path);
            const Value type = integerArgument(device_type, "device_type");
            return released([&] { return t.core.programFile(path, type); });
        },
        py::arg("image_path"), py::arg("device_type") = update::kFpgaWhitelistedType);
    cls.def(
        "initFpga",
        [](PyFpgaTool& t, const py::object& device_type, const py::object& disable_fw_check) {
            const Value type = integerArgument(device_type, "device_type");
            const bool disable = truthy(disable_fw_check);
            return released([&] { return t.core.initFpga(type, disable); });
        },
        py::arg("device_type"), py::arg("disable_fw_check") = false, docs::update::initFpga);
    cls.def(
        "processFpgaUpdate",
        [](PyFpgaTool& t, const py::object& image_path, const py::object& device_type) {
            std::optional<std::string> path;
            // None goes to the core as an empty optional, so a missing path comes back as a result
            // instead of a TypeError. An empty string still counts as a path.
            if (!image_path.is_none()) path = imagePath(image_path);
            const Value type = integerArgument(device_type, "device_type");
            return released([&] { return t.core.processFpgaUpdate(path, type); });
        },
        py::arg("image_path") = py::none(), py::arg("device_type") = update::kFpgaWhitelistedType,
        docs::update::processFpgaUpdate);
}

}  // namespace

void registerFpga(py::module_& m) {
    using Class = py::class_<PyFpgaTool>;
    // The KeptBy specialisation has to stand above this point, as a template must be specialised
    // before its first use. That is why the anonymous namespace is closed and opened again around
    // it.
    Class cls(m, "FpgaTool", seenByCollector<Class>());
    cls.attr("__module__") = kModule;
    cls.doc() = docs::update::fpgaTool;
    bindConstruction(cls);
    bindTransfers(cls);
    bindCommandSet(cls);
    bindChecksAndFlow(cls);
}

}  // namespace orv::binding
