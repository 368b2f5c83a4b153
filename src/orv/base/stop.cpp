#include "orv/base/stop.hpp"

#include <atomic>
#include <chrono>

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

void takeRequest() {
    if (requested.load(std::memory_order_relaxed) && requested.exchange(false)) {
        throw StopRequest();
    }
}

}  // namespace

void setStopCheck(std::shared_ptr<StopCheck> check) { hostCheck.store(std::move(check)); }

void requestStop() noexcept { requested.store(true); }

void checkStop() {
    takeRequest();
    hostCheck.load()->check();
}

void checkStopThen(const std::function<void()>& call) {
    takeRequest();
    hostCheck.load()->checkThen(call);
}

void reportIgnoredStop(const StopRequest& stop, std::string_view where) noexcept {
    hostCheck.load()->ignored(stop, where);
}

void stopPoint() {
    takeRequest();
    using Clock = std::chrono::steady_clock;
    thread_local Clock::time_point due{};
    const Clock::time_point now = Clock::now();
    if (now < due) return;
    due = now + kStopPointInterval;
    hostCheck.load()->check();
}

}  // namespace orv
