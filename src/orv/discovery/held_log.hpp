#pragma once

#include <fmt/format.h>

#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/log/log.hpp"

namespace orv {

// Records made by the LAN scan's probe-and-listen phase, which holds the scan ports' turn on
// threads of its own, held back and written through the scanner's logger on the thread that
// asked for the scan, in the order they were made, once the turn is let go. A host's log
// handler is application code: run in the turn, one that waits for another scan (or scans
// itself) would wait behind the very turn it holds up. Which levels are written is asked
// once, when the log is made, on the asking thread, for the same reason: asking the host may
// run its code too. (Work for the host made on a thread that holds a core lock waits on that
// thread instead: lock_handover/deferred_work.hpp; these records are made on threads that never run
// the host's code, and handed to the one that does.)
class HeldLog {
public:
    explicit HeldLog(const log::Logger& logger);
    HeldLog(const HeldLog&) = delete;
    HeldLog& operator=(const HeldLog&) = delete;

    template <class... Args>
    void log(int level, fmt::format_string<Args...> format, Args&&... args) {
        if (writes(level)) hold(level, fmt::format(format, std::forward<Args>(args)...), nullptr);
    }
    template <class... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) {
        log(log::DEBUG, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) {
        log(log::INFO, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void warning(fmt::format_string<Args...> format, Args&&... args) {
        log(log::WARNING, format, std::forward<Args>(args)...);
    }
    // An error record with the failure being handled beside it, as log::logFailure writes.
    void failure(std::string message, std::exception_ptr failure = std::current_exception());

    // Writes the records held so far and forgets them. Called once the turn is let go.
    void flush();

private:
    struct Held {
        int level;
        std::string message;
        std::exception_ptr failure;
    };

    bool writes(int level) const;
    void hold(int level, std::string message, std::exception_ptr failure);

    const log::Logger& logger_;
    std::array<bool, 4> writes_{};  // DEBUG, INFO, WARNING, ERROR
    ForkSafeMutex mutex_;
    std::vector<Held> held_;
};

}  // namespace orv
