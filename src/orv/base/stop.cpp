#include "orv/base/stop.hpp"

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

// Read by every stop check and every return to the host: in the static TLS block.
thread_local bool stopKept __attribute__((tls_model("initial-exec"))) = false;

std::optional<StopRequest>& keptStop() {
    thread_local std::optional<StopRequest> kept;
    return kept;
}

void takeRequest() {
    if (requested.load(std::memory_order_relaxed) && requested.exchange(false)) {
        throw StopRequest();
    }
}

}  // namespace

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
    using Clock = std::chrono::steady_clock;
    thread_local Clock::time_point due{};
    const Clock::time_point now = Clock::now();
    if (now < due) return;
    due = now + kStopPointInterval;
    hostCheck.load()->check();
}

}  // namespace orv
