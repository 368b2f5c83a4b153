#include "orv/log/log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "orv/base/process_slot.hpp"
#include "orv/log/log_failure.hpp"

namespace orv::log {

namespace {

ProcessSlot<Sink, StderrSink> slot;

// Python logging's default asctime: "2026-12-13 19:30:01,123". The seconds part is kept per
// thread: formatting local time costs more than the rest of a record.
void appendAsctime(std::string& out) {
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(now / 1000);
    thread_local std::time_t cachedSecond = -1;
    thread_local char cached[32];
    thread_local std::size_t cachedSize = 0;
    if (seconds != cachedSecond) {
        std::tm tm{};
        localtime_r(&seconds, &tm);
        cachedSize = std::strftime(cached, sizeof cached, "%Y-%m-%d %H:%M:%S", &tm);
        cachedSecond = seconds;
    }
    out.append(cached, cachedSize);
    const int ms = static_cast<int>(now % 1000);
    const char msText[4] = {',', static_cast<char>('0' + ms / 100),
                            static_cast<char>('0' + ms / 10 % 10),
                            static_cast<char>('0' + ms % 10)};
    out.append(msText, 4);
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

void appendLine(std::string& out, std::string_view logger, int level, std::string_view message) {
    appendAsctime(out);
    out += " - ";
    out += logger;
    out += " [";
    out += levelName(level);
    out += "] ";
    out += message;
    out += '\n';
}

void StderrSink::write(const Record& record) {
    std::string line;
    appendLine(line, record.logger, record.level, record.message);
    if (record.failure) line += "Traceback: " + describeFailure(record.failure) + "\n";
    std::fputs(line.c_str(), stderr);
}

void MemorySink::write(const Record& record) {
    std::lock_guard lock(mutex_);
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
    std::shared_ptr<Sink> s = sink();
    if (!s->enabled(name_, level)) return;
    s->write(Record{name_, level, message, extra_.empty() ? nullptr : &extra_, std::move(failure)});
}

}  // namespace orv::log
