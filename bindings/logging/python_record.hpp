#pragma once

#include <chrono>
#include <cstdint>

#include "orv/log/log.hpp"

// Hands a core record to Python's logging. A record that waited (made while its thread held a
// lock of the core) reaches the handlers with the moment, thread and process it was made in,
// as a record Python's logging made then would carry them, so that logs order and time as
// plain Python's do.
namespace orv::binding {

// Where and when a record was made.
struct MadeAt {
    std::chrono::system_clock::time_point time;
    unsigned long thread;  // threading.get_ident()
    long process;          // os.getpid()
};
MadeAt madeNow() noexcept;

// logger.log(level, message, extra=..., exc_info=...): the record made now. Needs the GIL.
void logToPython(const log::Record& record);
// The same record as made at `made`. Needs the GIL.
void logToPython(const log::Record& record, const MadeAt& made);

}  // namespace orv::binding
