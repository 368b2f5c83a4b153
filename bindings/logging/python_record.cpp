#include "logging/python_record.hpp"

#include <pthread.h>
#include <unistd.h>

#include "host_calls/exc_info.hpp"
#include "host_calls/python_call.hpp"
#include "host_calls/python_error.hpp"
#include "logging/log_route.hpp"
#include "values/py_text.hpp"
#include "values/truthy.hpp"

namespace orv::binding {

namespace {

// The record's extra attributes, as a LoggerAdapter adds them; None without any.
py::object extraOf(const log::Record& record) {
    if (!record.extra) return py::none();
    py::dict extra;
    for (const auto& [key, value] : *record.extra) extra[textToPython(key)] = value;
    return extra;
}

// The record's failure as the exception information, as logger.exception() attaches it, so
// that handlers format the traceback and filters see the plain message; None without one.
py::object excInfoOf(const log::Record& record) {
    if (!record.failure) return py::none();
    return excInfo(record.failure);
}

// Whether logger.log would make the record as Logger._log does: a logger class of the
// application's that makes it its own way is given the record now, unstamped.
bool logsAsLogger(py::handle logger, py::handle logging) {
    const py::object cls =
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(logger.ptr())));
    const py::object base = attrOf(logging, "Logger");
    return attrOf(cls, "log").is(attrOf(base, "log")) &&
           attrOf(cls, "_log").is(attrOf(base, "_log"));
}

// Where the record was logged from, as Logger._log finds it.
py::tuple callerOf(py::handle logger, py::handle logging) {
    const py::tuple unknown = py::make_tuple("(unknown file)", 0, "(unknown function)", py::none());
    if (!truthy(attrOf(logging, "_srcfile"))) return unknown;
    try {
        return tupleOf(callPythonWith(attrOf(logger, "findCaller"), false, 1));
    } catch (const PythonError& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return unknown;
    }
}

// The record's time fields from its moment, by the formulas of the running LogRecord: the
// logging module keeps its start in nanoseconds where records are stamped from time.time_ns().
void stampTime(py::handle made, py::handle logging, std::chrono::system_clock::time_point at) {
    const std::int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    const py::object start = attrOf(logging, "_startTime");
    const double created = static_cast<double>(ns) / 1e9;
    double msecs, relative;
    if (PyLong_Check(start.ptr())) {
        msecs = static_cast<double>((ns % 1'000'000'000) / 1'000'000);
        relative = static_cast<double>(ns - int64Of(start)) / 1e6;
    } else {
        msecs = static_cast<double>(static_cast<std::int64_t>(
            (created - static_cast<double>(static_cast<std::int64_t>(created))) * 1000));
        relative = (created - floatOf(start)) * 1000;
    }
    setAttrOf(made, "created", py::cast(created));
    setAttrOf(made, "msecs", py::cast(msecs));
    setAttrOf(made, "relativeCreated", py::cast(relative));
}

// Thread and process as the record would have taken them where it was made (logging leaves
// them None where logThreads or logProcesses is off).
void stampPlace(py::handle made, const MadeAt& at) {
    if (!attrOf(made, "thread").is_none()) setAttrOf(made, "thread", py::cast(at.thread));
    if (!attrOf(made, "process").is_none()) setAttrOf(made, "process", py::cast(at.process));
}

}  // namespace

MadeAt madeNow() noexcept {
    return MadeAt{std::chrono::system_clock::now(), static_cast<unsigned long>(pthread_self()),
                  static_cast<long>(::getpid())};
}

void logToPython(const log::Record& record) {
    py::dict options;
    if (record.extra) options["extra"] = extraOf(record);
    if (record.failure) options["exc_info"] = excInfoOf(record);
    callPython(attrOf(pythonLogger(record.logger), "log"),
               py::make_tuple(record.level, textToPython(record.message)), options);
}

// Logger.log's own steps, with the record stamped between its making and its handling.
void logToPython(const log::Record& record, const MadeAt& made) {
    const py::handle logger = pythonLogger(record.logger);
    const py::object logging = importModule("logging");
    if (!logsAsLogger(logger, logging)) return logToPython(record);
    if (!truthy(callPythonWith(attrOf(logger, "isEnabledFor"), record.level))) return;
    const py::tuple caller = callerOf(logger, logging);
    const py::object kept =
        callPythonWith(attrOf(logger, "makeRecord"), attrOf(logger, "name"), record.level,
                       caller[0], caller[1], textToPython(record.message), py::tuple(),
                       excInfoOf(record), caller[2], extraOf(record), caller[3]);
    stampTime(kept, logging, made.time);
    stampPlace(kept, made);
    callPythonWith(attrOf(logger, "handle"), kept);
}

}  // namespace orv::binding
