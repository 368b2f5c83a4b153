#include "log_sink.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "deferred_work.hpp"
#include "exc_info.hpp"
#include "log_route.hpp"
#include "orv/base/stop.hpp"
#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/fork/held_locks.hpp"
#include "orv/log/log.hpp"
#include "python_call.hpp"
#include "python_lifetime.hpp"
#include "support/gil.hpp"
#include "truthy.hpp"

namespace orv::binding {

namespace {

// A record kept for later: its texts owned.
class KeptRecord {
public:
    explicit KeptRecord(const log::Record& record)
        : logger_(record.logger),
          level_(record.level),
          message_(record.message),
          failure_(record.failure) {
        if (record.extra) extra_ = *record.extra;
    }
    log::Record record() const {
        return log::Record{logger_, level_, message_, extra_ ? &*extra_ : nullptr, failure_};
    }

private:
    std::string logger_;
    int level_;
    std::string message_;
    std::optional<log::Extra> extra_;
    std::exception_ptr failure_;
};

// Records of the thread dropped since the last report (see PythonLogSink::deferRecord).
thread_local std::size_t droppedRecords = 0;

// Bumped whenever Python's logging changes what is enabled (see installPythonLogSink).
std::atomic<std::uint64_t> loggingGeneration{0};

class PythonLogSink : public log::Sink {
public:
    // Asking Python means taking the GIL back on every command a link traces, which costs
    // more than the command's own work; the answer is kept until logging's levels change.
    bool enabled(std::string_view logger, int level) override {
        if (!pythonUsable()) return false;
        if (std::optional<bool> known = routeEnabled(logger, level)) return *known;
        const std::uint64_t now = loggingGeneration.load(std::memory_order_acquire);
        {
            std::lock_guard lock(cacheMutex_);
            auto it = cache_.find(std::make_pair(logger, level));  // no copy of the name
            if (it != cache_.end() && it->second.generation == now) return it->second.on;
        }
        // Python's answer may run the application's code: a record made under a lock of the
        // core is made, and logging decides when it is handed over.
        if (deferred_work::mustWait()) return true;
        bool on;
        {
            orv::binding::GilHeld gil;
            // By its truth value, as the logging module's own callers take it.
            on = truthy(methodOf(pythonLogger(logger), "isEnabledFor")(level));
        }
        std::lock_guard lock(cacheMutex_);
        cache_[std::make_pair(std::string(logger), level)] = Answer{now, on};
        return on;
    }

    // A record made under a lock of the core reaches Python's handlers once the thread holds
    // none, and the thread's later records follow it there, in order.
    void write(const log::Record& record) override {
        if (!pythonUsable()) return;
        if (held_locks::hasDeferred()) return deferRecord(record);
        if (writeThroughRoute(record)) return;
        if (deferred_work::mustWait()) return deferRecord(record);
        writeToPython(record);
    }

private:
    struct Answer {
        std::uint64_t generation;
        bool on;
    };

    // Past the bound of what may wait, records are dropped whole, and a warning after the
    // ones kept says how many. Handed to Python at once, a record let Python's signal handlers
    // run, and a loop that logs under a lock without waiting ended at a Ctrl-C there: it stops
    // here as it did.
    static void deferRecord(const log::Record& record) {
        const std::size_t bytes = sizeof(KeptRecord) + record.logger.size() + record.message.size();
        if (deferred_work::hasRoomFor(bytes)) {
            deferred_work::queue(
                [kept = KeptRecord(record)] {
                    if (!pythonUsable()) return;
                    const log::Record again = kept.record();
                    if (!writeThroughRoute(again)) writeToPython(again);
                },
                bytes);
        } else if (droppedRecords++ == 0) {
            deferred_work::queue([logger = std::string(record.logger)] { reportDropped(logger); });
        }
        stopPoint();
    }

    static void reportDropped(const std::string& logger) {
        const std::string message =
            std::to_string(std::exchange(droppedRecords, 0)) +
            " records dropped: made while a lock of the core was held, past 4 MiB of them";
        if (pythonUsable()) writeToPython(log::Record{logger, log::WARNING, message, nullptr});
    }

    static void writeToPython(const log::Record& record) {
        orv::binding::GilHeld gil;
        py::handle logger = pythonLogger(record.logger);
        py::object message = textToPython(record.message);
        py::dict options;
        if (record.extra) {
            py::dict extra;
            for (const auto& [key, value] : *record.extra) extra[textToPython(key)] = value;
            options["extra"] = extra;
        }
        // The failure travels as the record's exception information, as logger.exception()
        // attaches it, so handlers format the traceback and filters see the plain message.
        if (record.failure) options["exc_info"] = excInfo(record.failure);
        // Python's logging may let the GIL go (a handler's write, its lock) and want it back
        // while the interpreter finalises.
        callPython(attrOf(logger, "log"), py::make_tuple(record.level, message), options);
    }

    // Orders (name, level) keys whether the name is held as text or only viewed.
    struct KeyOrder {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            const std::string_view an(a.first), bn(b.first);
            return an < bn || (an == bn && a.second < b.second);
        }
    };
    ForkSafeMutex cacheMutex_;
    std::map<std::pair<std::string, int>, Answer, KeyOrder> cache_;
};

}  // namespace

void loggingChanged() { loggingGeneration.fetch_add(1, std::memory_order_acq_rel); }

void installPythonLogSink(py::module_& m) {
    // Python's logging clears its own level caches through Manager._clear_cache whenever a
    // level changes (setLevel, logging.disable): the sink's answers follow the same signal.
    const py::object manager = attrOf(importModule("logging"), "Manager");
    const py::object clear = attrOf(manager, "_clear_cache");
    setAttrOf(manager, "_clear_cache",
              py::cpp_function(
                  [clear](py::object self) {
                      callPythonWith(clear, self);
                      loggingChanged();
                  },
                  py::is_method(manager), py::name("_clear_cache")));
    log::setSink(std::make_shared<PythonLogSink>());
    atPythonExit(m, "_restore_cpp_log_sink", [] { log::setSink(nullptr); });
}

}  // namespace orv::binding
