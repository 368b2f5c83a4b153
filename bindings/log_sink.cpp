#include "log_sink.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "exc_info.hpp"
#include "log_route.hpp"
#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/log/log.hpp"
#include "python_call.hpp"
#include "python_lifetime.hpp"
#include "support/gil.hpp"
#include "support/truthy.hpp"

namespace orv::binding {

namespace {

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

    void write(const log::Record& record) override {
        if (!pythonUsable() || writeThroughRoute(record)) return;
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

private:
    struct Answer {
        std::uint64_t generation;
        bool on;
    };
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
