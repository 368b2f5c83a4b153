/*
 * Copies records, whose strings are only borrowed, under the lock, and later replays each through
 * a Logger of its own.
 */
#include "orv/log/held_records.hpp"

#include <mutex>
#include <utility>

namespace orv::log {

void HeldRecords::write(const Record& record) {
    Held held{std::string(record.logger),
              record.level,
              std::string(record.message),
              record.extra ? *record.extra : Extra{},
              record.failure,
              record.made.value_or(std::chrono::system_clock::now())};
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(held));
}

void HeldRecords::flush() {
    std::vector<Held> taken;
    {
        std::lock_guard lock(mutex_);
        // Taken out first, so that no sink runs under mutex_; records added meanwhile wait for the
        // next flush.
        taken.swap(held_);
    }
    for (Held& held : taken) {
        Logger(std::move(held.logger), std::move(held.extra))
            .write(held.level, held.message, std::move(held.failure), held.made);
    }
}

}  // namespace orv::log
