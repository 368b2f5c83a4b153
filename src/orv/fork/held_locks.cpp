#include "orv/fork/held_locks.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace orv::held_locks {

namespace {

// Plain values, so that the count every lock keeps costs no initialisation check.
thread_local unsigned heldCount = 0;
thread_local unsigned platformDepth = 0;
thread_local bool deferredWork = false;
thread_local bool runningDeferred = false;

// The order locks the thread holds, in the order it took them (each once).
std::vector<OrderLock*>& orderLocks() {
    thread_local std::vector<OrderLock*> held;
    return held;
}

std::atomic<DeferredRunner> runner{nullptr};
std::atomic<FaultReporter> reporter{nullptr};

// 0: not read yet, 1: off, 2: on.
std::atomic<int> checkState{0};

bool readEnvironment() {
    const char* value = std::getenv("ORV_LOCK_CHECK");
    return value && *value && std::strcmp(value, "0") != 0;
}

void say(const char* text) { (void)!::write(2, text, std::strlen(text)); }

[[noreturn]] void fault(unsigned held, unsigned orders) {
    say("orvcore: the host's code was entered while this thread holds a lock of the core that "
        "may not be let go (");
    char numbers[64];
    const int n =
        std::snprintf(numbers, sizeof numbers, "%u held, %u of them order locks", held, orders);
    (void)!::write(2, numbers, static_cast<std::size_t>(n));
    say(")\n");
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
    if (FaultReporter report = reporter.load()) report();
    std::abort();
}

void runDeferred() noexcept {
    DeferredRunner run = runner.load(std::memory_order_acquire);
    if (!run) return;
    runningDeferred = true;
    run();
    runningDeferred = false;
}

}  // namespace

void noteTaken() noexcept { ++heldCount; }

void noteReleased() noexcept {
    if (--heldCount == 0 && deferredWork && !runningDeferred) runDeferred();
}

unsigned count() noexcept { return heldCount; }

bool holdsLockThatStays() noexcept { return heldCount > orderLocks().size(); }

void OrderLock::noteEntered() noexcept { orderLocks().push_back(this); }

void OrderLock::noteLeft() noexcept {
    std::vector<OrderLock*>& held = orderLocks();
    // Locks are let go in the reverse order as a rule: the search starts at the end.
    auto it = std::find(held.rbegin(), held.rend(), this);
    if (it != held.rend()) held.erase(std::next(it).base());
}

void setDeferredRunner(DeferredRunner run) noexcept { runner.store(run); }
void markDeferred() noexcept { deferredWork = true; }
void clearDeferred() noexcept { deferredWork = false; }
bool hasDeferred() noexcept { return deferredWork; }

HostCode::HostCode() noexcept {
    if (platformDepth > 0) return;
    std::vector<OrderLock*>& held = orderLocks();
    const auto orders = static_cast<unsigned>(held.size());
    if (heldCount > orders) {
        if (checking()) fault(heldCount, orders);
        return;  // as before the rule: the code runs under the locks held
    }
    if (orders == 0) return;
    const std::vector<OrderLock*> taken = held;
    kept_.reserve(taken.size());
    for (OrderLock* lock : taken) kept_.emplace_back(lock, OrderLock::Kept{});
    // The last taken goes first; the last let go may run the thread's deferred work.
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) it->second = it->first->letGo();
}

void HostCode::takeBack() noexcept {
    for (auto& [lock, kept] : kept_) lock->takeBack(std::move(kept));
    kept_.clear();
}

PlatformCall::PlatformCall(const char* reason) noexcept : marks_(reason != nullptr) {
    if (marks_) ++platformDepth;
}
PlatformCall::~PlatformCall() {
    if (marks_) --platformDepth;
}

bool insidePlatformCall() noexcept { return platformDepth > 0; }

void checkEnteringHostCode() noexcept {
    if (heldCount == 0 || platformDepth > 0 || !checking()) return;
    fault(heldCount, static_cast<unsigned>(orderLocks().size()));
}

void setChecking(bool on) noexcept { checkState.store(on ? 2 : 1); }

bool checking() noexcept {
    int state = checkState.load(std::memory_order_relaxed);
    if (state == 0) {
        state = readEnvironment() ? 2 : 1;
        checkState.store(state, std::memory_order_relaxed);
    }
    return state == 2;
}

void setFaultReporter(FaultReporter report) noexcept { reporter.store(report); }

}  // namespace orv::held_locks
