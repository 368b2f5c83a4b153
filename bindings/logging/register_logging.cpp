#include <algorithm>
#include <utility>
#include <vector>

#include "host_calls/exc_info.hpp"
#include "host_calls/python_call.hpp"
#include "logging/log_handler.hpp"
#include "orv/base/working_dirs.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/log/log_names.hpp"
#include "register.hpp"
#include "shared_types/shared_docs.hpp"
#include "support/gil.hpp"

namespace orv::binding {

namespace {

constexpr const char* kLogFile = "orv_core.log";
// A steering call of a 16-element array traces about 4 KB: 50 MiB hold some 13,000 calls, and
// five kept files bound the folder at 300 MiB. QEXLogging.max_bytes and .backup_count change
// what the next applyLogger() uses; the handler's maxBytes and backupCount what it uses now.
constexpr long long kMaxBytes = 50LL * 1024 * 1024;
constexpr int kBackupCount = 5;

// The handlers applyLogger() installed last, replaced on every call so repeated services do
// not multiply each record. Leaked on purpose: Python owns the handlers' lifetime at exit.
std::vector<py::object>& installedHandlers() {
    static auto* handlers = new std::vector<py::object>();
    return *handlers;
}

// Puts each of `fresh` where the one of `old` at its index was among the root logger's
// handlers (at the end where that one is gone), in one step: a thread that reads the handlers
// meanwhile (an operation's route, a record through Python's logging) finds the old set or the
// new one, never a root without the library's file handler, whose records would be dropped,
// nor one with both, whose records would be written twice. No Python code runs between reading
// the list and changing it, so the GIL cannot pass to another thread in between.
void swapHandlers(const py::object& root, const std::vector<py::object>& old,
                  const std::vector<py::object>& fresh) {
    const py::object handlers = attrOf(root, "handlers");
    py::list swapped;
    std::vector<bool> placed(fresh.size(), false);
    const py::object walk = iterOf(handlers);
    while (const py::object handler = nextOf(walk)) {
        const auto at = std::find_if(old.begin(), old.end(),
                                     [&](const py::object& h) { return h.is(handler); });
        if (at == old.end()) {
            swapped.append(handler);
            continue;
        }
        const auto index = static_cast<std::size_t>(at - old.begin());
        swapped.append(fresh[index]);
        placed[index] = true;
    }
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        if (!placed[i]) swapped.append(fresh[i]);
    }
    setItemOf(handlers, py::slice(0, lengthOf(handlers), 1), swapped);
}

// Under logging's own lock, as addHandler and removeHandler change the list.
void replaceRootHandlers(const py::object& logging, const py::object& root,
                         const std::vector<py::object>& old, const std::vector<py::object>& fresh) {
    const py::object lock = attrOf(logging, "_lock");
    methodOf(lock, "acquire")();
    try {
        swapHandlers(root, old, fresh);
    } catch (abi::__forced_unwind&) {
        parkForGood();  // ended by the interpreter's finalisation: nothing above may unwind
    } catch (...) {
        methodOf(lock, "release")();
        throw;
    }
    methodOf(lock, "release")();
}

// A rotating file handler under the log folder of the process-wide record and a console
// handler on the root logger, so every named logger of the library reaches both, and so do a
// host's own warnings. DEBUG is opened on the library's own loggers only: the root logger's
// level stays as the host set it, so other libraries' debug records stay out of the file.
// Each call replaces the handlers the last one installed, so repeated services do not multiply
// each record; the new ones are made whole before they take the old ones' places, and the old
// ones closed after (a closed file handler's writer hands what still reaches it to the new
// one).
void applyLogger(const py::object& self) {
    const py::object logging = importModule("logging");
    const py::object root = methodOf(logging, "getLogger")();
    const py::object formatter = methodOf(logging, "Formatter")(log::kLibraryFormat);
    const py::object debug = attrOf(logging, "DEBUG");
    std::string path = (working_dirs::current().log / kLogFile).string();
    py::object file = callPythonWith(
        logFileHandlerClass(), path, py::arg("maxBytes") = attrOf(self, "max_bytes"),
        py::arg("backupCount") = attrOf(self, "backup_count"), py::arg("encoding") = "utf-8");
    methodOf(file, "setLevel")(debug);
    py::object console = methodOf(logging, "StreamHandler")();
    methodOf(console, "setLevel")(attrOf(logging, "INFO"));
    std::vector<py::object> fresh = {file, console};
    for (py::object& handler : fresh) methodOf(handler, "setFormatter")(formatter);
    replaceRootHandlers(logging, root, installedHandlers(), fresh);
    const std::vector<py::object> old = std::exchange(installedHandlers(), fresh);
    for (const py::object& handler : old) methodOf(handler, "close")();
    for (std::string_view name : log::kLibraryLoggers) {
        methodOf(methodOf(logging, "getLogger")(textToPython(name)), "setLevel")(debug);
    }
}

// Failures read as the host prints them: str() of the Python exception, taken where a
// Python error was caught; a core failure's is read from the error it is raised as.
class PythonReporter : public log::FailureReporter {
public:
    std::string describe(std::exception_ptr failure) override {
        try {
            std::rethrow_exception(failure);
        } catch (const HostError& e) {
            return e.what();
        } catch (...) {
        }
        orv::binding::GilHeld gil;
        return strOf(excInfo(failure)[1]);
    }
    const char* heading() const override { return kPythonHeading; }

    static constexpr const char* kPythonHeading = "Traceback";
};

// Once Python shuts down, failures are described in their plain text form, under Python's
// heading still: the lines are the Python program's.
class ExitReporter : public log::PlainFailureReporter {
public:
    const char* heading() const override { return PythonReporter::kPythonHeading; }
};

struct LoggingSetup {};

}  // namespace

void registerLogging(py::module_& m) {
    log::setFailureReporter(std::make_shared<PythonReporter>());
    py::class_<LoggingSetup> cls(m, "QEXLogging", docs::shared::logging);
    cls.attr("__module__") = "orvcore.QEXLogging";
    cls.def(py::init<>());
    cls.attr("max_bytes") = kMaxBytes;
    cls.attr("backup_count") = kBackupCount;
    cls.def("applyLogger", &applyLogger, docs::shared::applyLogger);
    bindLogHandlers(m);
    py::tuple names(log::kLibraryLoggers.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        names[i] = py::str(log::kLibraryLoggers[i].data(), log::kLibraryLoggers[i].size());
    }
    cls.attr("library_loggers") = names;
    // Once Python shuts down, failures are described in their plain text form.
    py::module_::import("atexit").attr("register")(
        py::cpp_function([] { log::setFailureReporter(std::make_shared<ExitReporter>()); }));
}

}  // namespace orv::binding
