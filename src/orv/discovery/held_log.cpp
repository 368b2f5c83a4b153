/*
 * Keeps log records in memory until flush hands them to the logger in the order they were held.
 * The constructor asks the logger which levels it writes, and later checks read that stored
 * answer.
 */
#include "orv/discovery/held_log.hpp"

#include <mutex>

namespace orv {

namespace {

constexpr std::array<int, 4> kLevels{log::DEBUG, log::INFO, log::WARNING, log::ERROR};

}  // namespace

HeldLog::HeldLog(const log::Logger& logger) : logger_(logger) {
    for (std::size_t i = 0; i < kLevels.size(); ++i) writes_[i] = logger.enabled(kLevels[i]);
}

bool HeldLog::writes(int level) const {
    for (std::size_t i = 0; i < kLevels.size(); ++i)
        if (kLevels[i] == level) return writes_[i];
    // A level outside the four counts as not written.
    return false;
}

void HeldLog::failure(std::string message, std::exception_ptr failure) {
    if (writes(log::ERROR)) hold(log::ERROR, std::move(message), std::move(failure));
}

void HeldLog::hold(int level, std::string message, std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    held_.push_back(Held{level, std::move(message), std::move(failure)});
}

void HeldLog::flush() {
    std::vector<Held> records;
    {
        // Swapped out under the mutex and written after it is released, so a record can be held
        // while the logger runs.
        std::lock_guard lock(mutex_);
        records.swap(held_);
    }
    for (Held& r : records) logger_.write(r.level, r.message, std::move(r.failure));
}

}  // namespace orv
