#pragma once

#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/log/log.hpp"

namespace orv::log {

// Records made on threads that must run none of the host's code (a scan's own threads: a
// host's log handler is application code, and one that scans, or waits for a thread that
// does, would wait behind the very scan that called it), held in the order they were made and
// written through the process's sink on the thread that asked for the work, once it is done,
// each stamped with the moment it was made.
// Every level is held: asking the host which levels it writes may run its code too; the write
// asks, on the writing thread. (Work for the host made on a thread while it holds a core lock
// waits on that same thread instead: lock_handover/deferred_work.hpp.)
class HeldRecords : public Sink {
public:
    bool enabled(std::string_view, int) override { return true; }
    void write(const Record& record) override;

    // Writes the records held so far, in order, and forgets them.
    void flush();

private:
    struct Held {
        std::string logger;
        int level;
        std::string message;
        Extra extra;
        std::exception_ptr failure;
        std::chrono::system_clock::time_point made;
    };

    ForkSafeMutex mutex_;
    std::vector<Held> held_;
};

}  // namespace orv::log
