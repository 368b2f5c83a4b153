#include "logging/log_sink.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "host_calls/python_call.hpp"
#include "host_calls/python_work.hpp"
#include "logging/log_route.hpp"
#include "logging/python_record.hpp"
#include "orv/base/stop.hpp"
#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/lock_handover/deferred_work.hpp"
#include "orv/log/log.hpp"
#include "support/gil.hpp"
#include "support/python_lifetime.hpp"
#include "values/truthy.hpp"

namespace orv::binding {

namespace {

// Where and when a record written now was made. One held for this thread (Record::made) was
// made earlier, here as far as the host can tell: it keeps its moment, and takes this thread
// and process.
MadeAt madeAt(const log::Record& record) {
    MadeAt made = madeNow();
    if (record.made) made.time = *record.made;
    return made;
}

// A record kept for later: its texts owned, and where and when it was made.
class KeptRecord {
public:
    explicit KeptRecord(const log::Record& record)
        : logger_(record.logger),
          level_(record.level),
          message_(record.message),
          failure_(record.failure),
          made_(madeAt(record)) {
        if (record.extra) extra_ = *record.extra;
    }
    log::Record record() const {
        return log::Record{logger_, level_, message_, extra_ ? &*extra_ : nullptr, failure_};
    }
    const MadeAt& made() const { return made_; }
    const std::string& logger() const { return logger_; }

private:
    std::string logger_;
    int level_;
    std::string message_;
    std::optional<log::Extra> extra_;
    std::exception_ptr failure_;
    MadeAt made_;
};

// Records of the thread dropped since the last report: past the bound of what may wait (see
// PythonLogSink::deferRecord), and after a stop ended their hand-over.
thread_local std::size_t droppedRecords = 0;
struct DroppedAtStop {
    std::size_t count = 0;
    std::string logger;  // of the first one
};
thread_local DroppedAtStop droppedAtStop;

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
        if (deferred_work::hasWaiting()) return deferRecord(record);
        if (writeThroughRoute(record, record.made.value_or(std::chrono::system_clock::now())))
            return;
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
                [kept = KeptRecord(record)](deferred_work::Delivery delivery) {
                    if (delivery == deferred_work::Delivery::AfterStop) return dropAtStop(kept);
                    if (!pythonUsable()) return;
                    const log::Record again = kept.record();
                    if (writeThroughRoute(again, kept.made().time)) return;
                    orv::binding::GilHeld gil;
                    if (!python_work::signalHandlersPassed()) return dropAtStop(kept);
                    logToPython(again, kept.made());
                },
                bytes);
        } else if (droppedRecords++ == 0) {
            deferred_work::queue([logger = std::string(record.logger)](deferred_work::Delivery) {
                reportDropped(logger);
            });
        }
        stopPoint();
    }

    static void dropAtStop(const KeptRecord& kept) {
        if (droppedAtStop.count++ == 0) droppedAtStop.logger = kept.logger();
    }

    static void reportDropped(const std::string& logger) {
        const std::string message =
            std::to_string(std::exchange(droppedRecords, 0)) +
            " records dropped: made while a lock of the core was held, past 4 MiB of them";
        if (pythonUsable()) writeToPython(log::Record{logger, log::WARNING, message, nullptr});
    }

    // Python's logging may let the GIL go (a handler's write, its lock) and want it back
    // while the interpreter finalises.
    static void writeToPython(const log::Record& record) {
        orv::binding::GilHeld gil;
        if (record.made) return logToPython(record, madeAt(record));
        logToPython(record);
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

void reportRecordsDroppedAtStop() {
    const DroppedAtStop dropped = std::exchange(droppedAtStop, DroppedAtStop{});
    if (dropped.count == 0 || !pythonUsable()) return;
    const std::string message =
        std::to_string(dropped.count) +
        " records dropped: made while a lock of the core was held, their hand-over to Python's "
        "logging ended by a stop";
    orv::binding::GilHeld gil;
    logToPython(log::Record{dropped.logger, log::WARNING, message, nullptr});
}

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
