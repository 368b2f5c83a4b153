#include "orv/base/stop.hpp"

#include <time.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

#include "orv/base/process_slot.hpp"

namespace orv {

namespace {

class NoHostCheck : public StopCheck {
public:
    void check() override {}
};

ProcessSlot<StopCheck, NoHostCheck> hostCheck;

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Well inside kStopCheckSeconds, and rare enough that a transfer never notices the cost.
constexpr std::chrono::milliseconds kStopPointInterval{100};

// The monotonic clock at the system's tick: a stop point runs once per read of every reply, and
// its interval is many ticks long; the tick's reading needs no look at the processor's counter.
std::chrono::nanoseconds coarseNow() {
#ifdef CLOCK_MONOTONIC_COARSE
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
#else
    return std::chrono::steady_clock::now().time_since_epoch();
#endif
}

// Read by every stop check and every return to the host: in the static TLS block.
thread_local bool stopKept __attribute__((tls_model("initial-exec"))) = false;

std::optional<StopRequest>& keptStop() {
    thread_local std::optional<StopRequest> kept;
    return kept;
}

// Set by CancelScope; the flag is read by every stop check.
thread_local const std::atomic<bool>* cancelledWork __attribute__((tls_model("initial-exec"))) =
    nullptr;

thread_local int cancelledWake = -1;

void takeRequest() {
    if (requested.load(std::memory_order_relaxed) && requested.exchange(false)) {
        throw StopRequest();
    }
    if (cancelledWork && cancelledWork->load(std::memory_order_relaxed)) throw StopRequest();
}

}  // namespace

CancelScope::CancelScope(const std::atomic<bool>& cancelled, int wake) noexcept
    : previous_(cancelledWork), previousWake_(cancelledWake) {
    cancelledWork = &cancelled;
    cancelledWake = wake;
}

CancelScope::~CancelScope() {
    cancelledWork = previous_;
    cancelledWake = previousWake_;
}

int cancelWake() noexcept { return cancelledWake; }

void setStopCheck(std::shared_ptr<StopCheck> check) { hostCheck.store(std::move(check)); }

void requestStop() noexcept { requested.store(true); }

void keepStop(StopRequest stop) noexcept {
    if (stopKept) return;
    keptStop().emplace(std::move(stop));
    stopKept = true;
}

bool hasKeptStop() noexcept { return stopKept; }

std::optional<StopRequest> takeKeptStop() noexcept {
    if (!stopKept) return std::nullopt;
    std::optional<StopRequest> stop = std::move(keptStop());
    keptStop().reset();
    stopKept = false;
    return stop;
}

void throwKeptStop() {
    if (std::optional<StopRequest> stop = takeKeptStop()) throw *std::move(stop);
}

void dropKeptStop() noexcept {
    if (!stopKept) return;
    keptStop().reset();
    stopKept = false;
}

void askHostToStop() {
    takeRequest();
    hostCheck.load()->check();
}

void checkStop() {
    throwKeptStop();
    askHostToStop();
}

void checkStopThen(const std::function<void()>& call) {
    throwKeptStop();
    takeRequest();
    hostCheck.load()->checkThen(call);
}

void reportIgnoredStop(const StopRequest& stop, std::string_view where) noexcept {
    hostCheck.load()->ignored(stop, where);
}

void stopPoint() {
    throwKeptStop();
    takeRequest();
    thread_local std::chrono::nanoseconds due{};
    const std::chrono::nanoseconds now = coarseNow();
    if (now < due) return;
    due = now + kStopPointInterval;
    hostCheck.load()->check();
}

}  // namespace orv
