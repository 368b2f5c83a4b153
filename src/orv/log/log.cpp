#include "orv/log/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "orv/base/process_slot.hpp"
#include "orv/log/log_failure.hpp"

namespace orv::log {

namespace {

ProcessSlot<Sink, StderrSink> slot;
std::atomic<std::uint64_t> sinkGeneration{1};  // bumped by every setSink

// The sink as this thread last read it. Records are made on many threads at once, and every
// read of the shared slot writes to its cache lines (its lock, a reference count), which
// threads then pass between them many times a call: a thread reads the slot again only after
// a setSink, and not while one of its own records is being written, so that the sink a write
// runs in stays alive until it returns.
struct ThreadSink {
    std::uint64_t generation = 0;
    std::shared_ptr<Sink> sink;
    int writing = 0;
};

// Set by ThreadSinkScope; in the static TLS block, as every record reads it.
thread_local Sink* scopedSink __attribute__((tls_model("initial-exec"))) = nullptr;

ThreadSink& threadSink() {
    thread_local ThreadSink local;
    if (local.writing == 0) {
        const std::uint64_t now = sinkGeneration.load(std::memory_order_acquire);
        if (local.generation != now) {
            local.sink = slot.load();
            local.generation = now;
        }
    }
    return local;
}

struct WritingGuard {
    explicit WritingGuard(ThreadSink& t) : local(t) { ++local.writing; }
    ~WritingGuard() { --local.writing; }
    WritingGuard(const WritingGuard&) = delete;
    WritingGuard& operator=(const WritingGuard&) = delete;
    ThreadSink& local;
};

// Python logging's default asctime: "2026-12-13 19:30:01,123". The seconds part is kept per
// thread: formatting local time costs more than the rest of a record.
struct Asctime {
    char text[32];
    std::size_t size;
};

Asctime asctimeAt(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(at.time_since_epoch()).count();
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
    Asctime stamp;
    std::memcpy(stamp.text, cached, cachedSize);
    const int ms = static_cast<int>(now % 1000);
    char* msText = stamp.text + cachedSize;
    msText[0] = ',';
    msText[1] = static_cast<char>('0' + ms / 100);
    msText[2] = static_cast<char>('0' + ms / 10 % 10);
    msText[3] = static_cast<char>('0' + ms % 10);
    stamp.size = cachedSize + 4;
    return stamp;
}

char* put(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

}  // namespace

std::string levelName(int level) {
    switch (level) {
        case 0:
            return "NOTSET";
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
            return "Level " + std::to_string(level);
    }
}

// Sized once and filled piece by piece: a steering call writes some fifty of these.
void appendLine(std::string& out, std::string_view logger, int level, std::string_view message,
                std::chrono::system_clock::time_point made) {
    const Asctime stamp = asctimeAt(made);
    const std::string levelText = levelName(level);
    const std::size_t start = out.size();
    out.resize(start + stamp.size + logger.size() + levelText.size() + message.size() + 8);
    char* at = out.data() + start;
    at = put(at, std::string_view(stamp.text, stamp.size));
    at = put(at, " - ");
    at = put(at, logger);
    at = put(at, " [");
    at = put(at, levelText);
    at = put(at, "] ");
    at = put(at, message);
    *at = '\n';
}

void StderrSink::write(const Record& record) {
    std::string line;
    appendLine(line, record.logger, record.level, record.message,
               record.made.value_or(std::chrono::system_clock::now()));
    if (record.failure) {
        line.append(failureHeading()).append(": ").append(describeFailure(record.failure));
        line += '\n';
    }
    // Written whole, a NUL in the message included, as Python's StreamHandler writes it: a
    // record cut short would leave the next one running on in its line.
    std::fwrite(line.data(), 1, line.size(), stderr);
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

void setSink(std::shared_ptr<Sink> sink) {
    slot.store(std::move(sink));
    sinkGeneration.fetch_add(1, std::memory_order_acq_rel);
}

std::shared_ptr<Sink> sink() { return slot.load(); }

ThreadSinkScope::ThreadSinkScope(Sink* sink) noexcept : previous_(scopedSink) { scopedSink = sink; }

ThreadSinkScope::~ThreadSinkScope() { scopedSink = previous_; }

Sink* threadScopedSink() noexcept { return scopedSink; }

bool Logger::enabled(int level) const {
    if (scopedSink) return scopedSink->enabled(name_, level);
    return threadSink().sink->enabled(name_, level);
}

void Logger::write(int level, std::string_view message, std::exception_ptr failure,
                   std::optional<std::chrono::system_clock::time_point> made) const {
    if (enabled(level)) emit(level, message, std::move(failure), made);
}

void Logger::emit(int level, std::string_view message, std::exception_ptr failure,
                  std::optional<std::chrono::system_clock::time_point> made) const {
    const Record record{
        name_, level, message, extra_.empty() ? nullptr : &extra_, std::move(failure), made};
    if (scopedSink) return scopedSink->write(record);
    ThreadSink& local = threadSink();
    const WritingGuard writing(local);
    local.sink->write(record);
}

}  // namespace orv::log
