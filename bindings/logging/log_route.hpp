#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "orv/log/log.hpp"

namespace py = pybind11;

namespace orv::binding {

// Where a core record goes. While Python's logging on a record's way (its logger and the
// ancestors it propagates to, their handlers, logging.disable, the record factory) is what the
// library's own set-up made, the record is written by the native writer of the library's log
// file, without the GIL; otherwise it goes through Python's logging. Python's logging has no
// signal for most changes (propagate, disabled, filters, handlers and formatters are plain
// attributes), so the state is read when an operation enters the core, where the binding holds
// the GIL anyway, and the operation's records use that answer: a change made while an
// operation runs applies from the next one. Where nothing the last reading rested on has
// changed since (ReadingBasis: the versions of the dicts, types and lists it read), its answer
// is kept instead of reading again. It is read for the loggers the thread's operations
// have written under: a logger's records in the first operation of a thread that uses it go
// through Python's logging. Records made outside an operation (core threads, calls without a
// scope) do too.

// Reads Python's logging state for the current thread's next operation. Needs the GIL.
void refreshLogRoute();

// An operation entered from Python on this thread; the outermost one reads the state on entry
// (GIL held) and writes the gathered lines at its end.
class LogRouteScope {
public:
    LogRouteScope();
    ~LogRouteScope();
    LogRouteScope(const LogRouteScope&) = delete;
    LogRouteScope& operator=(const LogRouteScope&) = delete;
};

// Placed where an operation runs with the GIL released: when it goes, the operation's
// gathered lines are written to their files there, so that the file writes of threads driving
// instruments side by side do not queue behind each other on the GIL.
class WriteOutWithoutGil {
public:
    WriteOutWithoutGil() = default;
    ~WriteOutWithoutGil();
    WriteOutWithoutGil(const WriteOutWithoutGil&) = delete;
    WriteOutWithoutGil& operator=(const WriteOutWithoutGil&) = delete;
};

// For a record of the current thread: whether Python's logging would take it, when the route
// knows (inside an operation, for a logger and level it has read); empty otherwise.
std::optional<bool> routeEnabled(std::string_view logger, int level);
// True when the route dealt with the record (dropped it, or wrote it natively); false when it
// goes through Python's logging. Failures always do, so that their traceback reads as Python
// writes it. A line written natively is stamped with the moment the record was `made`.
bool writeThroughRoute(const log::Record& record, std::chrono::system_clock::time_point made =
                                                      std::chrono::system_clock::now());

// Hands the current thread's gathered lines to their files. Whatever else this thread writes
// to the library's files calls it first, so that its records keep their order there.
void handOverGatheredLines();

// logging.getLogger(name), kept for the life of the process. Needs the GIL.
py::handle pythonLogger(std::string_view name);

}  // namespace orv::binding
