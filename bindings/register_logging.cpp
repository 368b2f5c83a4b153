#include <vector>

#include "orv/base/working_dirs.hpp"
#include "orv/service/failure_log.hpp"
#include "register.hpp"

namespace orv::binding {

namespace {

constexpr const char* kFormat = "%(asctime)s - %(name)s [%(levelname)s] %(message)s";
constexpr const char* kLogFile = "orv_core.log";

// The handlers applyLogger() installed last, replaced on every call so repeated services do
// not multiply each record. Leaked on purpose: Python owns the handlers' lifetime at exit.
std::vector<py::object>& installedHandlers() {
    static auto* handlers = new std::vector<py::object>();
    return *handlers;
}

// A file handler under the log folder of the process-wide record and a console handler on
// the root logger, so every named logger of the library reaches both.
void applyLogger() {
    py::module_ logging = py::module_::import("logging");
    py::object root = logging.attr("getLogger")();
    for (py::object& handler : installedHandlers()) {
        root.attr("removeHandler")(handler);
        handler.attr("close")();
    }
    installedHandlers().clear();
    py::object formatter = logging.attr("Formatter")(kFormat);
    std::string path = (working_dirs::current().log / kLogFile).string();
    py::object file = logging.attr("FileHandler")(path, py::arg("encoding") = "utf-8");
    file.attr("setLevel")(logging.attr("DEBUG"));
    py::object console = logging.attr("StreamHandler")();
    console.attr("setLevel")(logging.attr("INFO"));
    for (py::object handler : {file, console}) {
        handler.attr("setFormatter")(formatter);
        root.attr("addHandler")(handler);
        installedHandlers().push_back(handler);
    }
    root.attr("setLevel")(logging.attr("DEBUG"));
}

py::tuple excInfo(const py::error_already_set& e) {
    py::object trace = e.trace() ? e.trace() : py::none();  // none for a C++ failure
    return py::make_tuple(e.type(), e.value(), trace);
}

// Python's exc_info for a failure caught in the core: the host's own exception with its
// traceback when it came from Python, else the translation its C++ type has. Interrupt and
// exit requests are not ordinary failures and are rethrown.
py::object exceptionInfo(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return excInfo(e);
    } catch (...) {
        py::detail::try_translate_exceptions();
        return excInfo(py::error_already_set());
    }
}

// Failures reach Python's logging with the host's traceback as exc_info.
class PythonReporter : public failure_log::Reporter {
public:
    void report(std::string_view logger, const log::Extra& extra, std::string_view message,
                std::exception_ptr failure) override {
        py::gil_scoped_acquire gil;
        py::object exc = failure ? exceptionInfo(failure) : py::none();
        py::dict extra_dict;
        for (const auto& [key, value] : extra) extra_dict[py::str(key)] = value;
        py::object target =
            py::module_::import("logging").attr("getLogger")(py::str(logger.data(), logger.size()));
        target.attr("error")(py::str(message.data(), message.size()), py::arg("exc_info") = exc,
                             py::arg("extra") = extra_dict);
    }

    std::string describe(std::exception_ptr failure) override {
        py::gil_scoped_acquire gil;
        py::tuple info = py::reinterpret_borrow<py::tuple>(exceptionInfo(failure));
        return py::str(info[1]);
    }
};

struct LoggingSetup {};

}  // namespace

void registerLogging(py::module_& m) {
    failure_log::setReporter(std::make_shared<PythonReporter>());
    py::class_<LoggingSetup> cls(m, "QEXLogging");
    cls.attr("__module__") = "orvcore.QEXLogging";
    cls.def(py::init<>());
    cls.def("applyLogger", [](const LoggingSetup&) { applyLogger(); });
    // Once Python shuts down, failures go back to the plain text form.
    py::module_::import("atexit").attr("register")(
        py::cpp_function([] { failure_log::setReporter(nullptr); }));
}

}  // namespace orv::binding
