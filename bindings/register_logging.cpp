#include <vector>

#include "exc_info.hpp"
#include "orv/base/working_dirs.hpp"
#include "orv/service/failure_log.hpp"
#include "register.hpp"
#include "shared_docs.hpp"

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

// Failures read as the host prints them: str() of the Python exception.
class PythonReporter : public failure_log::Reporter {
public:
    std::string describe(std::exception_ptr failure) override {
        py::gil_scoped_acquire gil;
        return py::str(excInfo(failure)[1]);
    }
};

struct LoggingSetup {};

}  // namespace

void registerLogging(py::module_& m) {
    failure_log::setReporter(std::make_shared<PythonReporter>());
    py::class_<LoggingSetup> cls(m, "QEXLogging", docs::shared::logging);
    cls.attr("__module__") = "orvcore.QEXLogging";
    cls.def(py::init<>());
    cls.def(
        "applyLogger", [](const LoggingSetup&) { applyLogger(); }, docs::shared::applyLogger);
    // Once Python shuts down, failures are described in their plain text form.
    py::module_::import("atexit").attr("register")(
        py::cpp_function([] { failure_log::setReporter(nullptr); }));
}

}  // namespace orv::binding
