/*
 * Carries log records from a Logger to the process's current sink. Logger::write fetches the sink
 * from a shared slot, asks whether it wants the level, and only then builds the record. The stderr
 * sink formats it as one line of text, while the memory sink keeps entries under a mutex for later
 * inspection.
 */
#include "orv/base/log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "orv/base/log_failure.hpp"
#include "orv/base/process_slot.hpp"

namespace orv::log {

namespace {

ProcessSlot<Sink, StderrSink> slot;

// Python logging's default asctime: "2026-12-13 19:30:01,123".
std::string asctime() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    // Taken from the same clock reading as the seconds, so the two agree; a count of 1700000001045
    // leaves 45, printed as 045.
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return fmt::format("{},{:03d}", buf, static_cast<int>(ms));
}

}  // namespace

std::string_view levelName(int level) {
    switch (level) {
        case DEBUG:
            return "DEBUG";
        case INFO:
            return "INFO";
        case WARNING:
            return "WARNING";
        case ERROR:
            return "ERROR";
        case CRITICAL:
            return "CRITICAL";
        default:
            return "Level";
    }
}

void StderrSink::write(const Record& record) {
    std::string line = fmt::format("{} - {} [{}] {}\n", asctime(), record.logger,
                                   levelName(record.level), record.message);
    if (record.failure) line += "Traceback: " + describeFailure(record.failure) + "\n";
    // One fputs locks the stream for the whole text, so records from different threads do not mix.
    std::fputs(line.c_str(), stderr);
}

void MemorySink::write(const Record& record) {
    std::lock_guard lock(mutex_);
    // The entry owns its strings, because the record's message is only a view of the caller's
    // text.
    entries_.push_back({std::string(record.logger), record.level, std::string(record.message),
                        record.failure ? describeFailure(record.failure) : std::string()});
}

std::vector<MemorySink::Entry> MemorySink::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void MemorySink::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void setSink(std::shared_ptr<Sink> sink) { slot.store(std::move(sink)); }

std::shared_ptr<Sink> sink() { return slot.load(); }

void Logger::write(int level, std::string_view message, std::exception_ptr failure) const {
    // Holding the shared pointer keeps this sink alive through both calls, even if setSink
    // replaces it meanwhile.
    std::shared_ptr<Sink> s = sink();
    if (!s->enabled(name_, level)) return;
    s->write(Record{name_, level, message, extra_.empty() ? nullptr : &extra_, std::move(failure)});
}

}  // namespace orv::log
