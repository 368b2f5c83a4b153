#pragma once

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orv/fork/fork_safe_mutex.hpp"

// Named loggers with Python's levels. Records go to one process-wide sink: the binding
// installs one that forwards to Python's logging; C++ users get a plain stderr sink.
namespace orv::log {

enum Level : int { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// Extra record attributes, as a Python LoggerAdapter adds them (e.g. "user").
using Extra = std::vector<std::pair<std::string, std::string>>;

// A failure logged with a message travels beside it, never inside its text, so a host that
// matches the system's messages sees them as they are; each sink shows it its own way.
struct Record {
    std::string_view logger;
    int level;
    std::string_view message;
    const Extra* extra;                    // may be null
    std::exception_ptr failure = nullptr;  // the failure the message reports, if any
    // When it was made, for a record written later than that (held for another thread); none
    // for one written as it is made.
    std::optional<std::chrono::system_clock::time_point> made = std::nullopt;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual bool enabled(std::string_view logger, int level) = 0;
    virtual void write(const Record& record) = 0;
};

// Writes "time - name [LEVEL] message" lines to stderr from a threshold on (default WARNING),
// a record's failure on the line after it ("Failure: Type: text", the heading the host's
// failure reporter names).
class StderrSink : public Sink {
public:
    explicit StderrSink(int threshold = WARNING) : threshold_(threshold) {}
    bool enabled(std::string_view, int level) override { return level >= threshold_; }
    void write(const Record& record) override;

private:
    int threshold_;
};

// Keeps records in memory; for tests of the core.
class MemorySink : public Sink {
public:
    struct Entry {
        std::string logger;
        int level;
        std::string message;
        std::string failure;  // "Type: text" of the record's failure; empty without one
    };
    bool enabled(std::string_view, int) override { return true; }
    void write(const Record& record) override;
    std::vector<Entry> entries() const;
    void clear();

private:
    mutable ForkSafeMutex mutex_;
    std::vector<Entry> entries_;
};

// nullptr restores the stderr sink.
void setSink(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> sink();

// While it lives, the records the current thread makes go to `sink` instead of the process's:
// a thread that must run none of the host's code holds them for one that may
// (held_records.hpp). Scopes nest; a null sink restores the process's for the scope.
class ThreadSinkScope {
public:
    explicit ThreadSinkScope(Sink* sink) noexcept;
    ~ThreadSinkScope();
    ThreadSinkScope(const ThreadSinkScope&) = delete;
    ThreadSinkScope& operator=(const ThreadSinkScope&) = delete;

private:
    Sink* previous_;
};

// The sink a ThreadSinkScope set for the current thread, or null: threads that work for this
// one write where it writes.
Sink* threadScopedSink() noexcept;

// Python's logging.getLevelName: the name of a standard level, else "Level <n>".
std::string levelName(int level);

// The format of the library's log file and console handlers.
inline constexpr const char* kLibraryFormat = "%(asctime)s - %(name)s [%(levelname)s] %(message)s";

// Appends the line Python's logging writes with kLibraryFormat and its default time stamp (local
// time, milliseconds: "2026-12-13 19:30:01,123"), newline included; stamped when the record
// was made.
void appendLine(std::string& out, std::string_view logger, int level, std::string_view message,
                std::chrono::system_clock::time_point made = std::chrono::system_clock::now());

class Logger {
public:
    explicit Logger(std::string name, Extra extra = {})
        : name_(std::move(name)), extra_(std::move(extra)) {}

    const std::string& name() const { return name_; }
    bool enabled(int level) const;
    // `made`: when a record written later than it was made was made (Record::made).
    void write(int level, std::string_view message, std::exception_ptr failure = nullptr,
               std::optional<std::chrono::system_clock::time_point> made = std::nullopt) const;

    template <class... Args>
    void log(int level, fmt::format_string<Args...> format, Args&&... args) const {
        if (!enabled(level)) return;
        if constexpr (sizeof...(Args) == 1 &&
                      (std::is_convertible_v<const Args&, std::string_view> && ...)) {
            // A text made beforehand ("{}", text) goes as it is, without a copy by the formatter.
            if (const fmt::string_view text = format;
                text.size() == 2 && text[0] == '{' && text[1] == '}') {
                emit(level, std::string_view(args...), nullptr);
                return;
            }
        }
        emit(level, fmt::format(format, std::forward<Args>(args)...), nullptr);
    }
    template <class... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const {
        log(DEBUG, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        log(INFO, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void warning(fmt::format_string<Args...> format, Args&&... args) const {
        log(WARNING, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        log(ERROR, format, std::forward<Args>(args)...);
    }

private:
    void emit(int level, std::string_view message, std::exception_ptr failure,
              std::optional<std::chrono::system_clock::time_point> made = std::nullopt) const;

    std::string name_;
    Extra extra_;
};

}  // namespace orv::log
