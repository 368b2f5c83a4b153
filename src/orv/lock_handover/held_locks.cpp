#include "orv/lock_handover/held_locks.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "orv/lock_handover/deferred_work.hpp"

namespace orv::held_locks {

namespace {

// Plain values, so that the count every lock keeps costs no initialisation check, and in the
// static TLS block: every lock taken reads them, and the general model's lookup costs more
// than the count.
#define ORV_HOT_TLS __attribute__((tls_model("initial-exec")))
thread_local unsigned heldCount ORV_HOT_TLS = 0;
thread_local unsigned platformDepth ORV_HOT_TLS = 0;
thread_local unsigned orderCount ORV_HOT_TLS = 0;  // orderLocks().size()
#undef ORV_HOT_TLS

// The order locks the thread holds, in the order it took them (each once).
std::vector<OrderLock*>& orderLocks() {
    thread_local std::vector<OrderLock*> held;
    return held;
}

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

}  // namespace

void noteTaken() noexcept { ++heldCount; }

void noteReleased() noexcept {
    if (--heldCount == 0) deferred_work::runIfWaiting();
}

unsigned count() noexcept { return heldCount; }

bool holdsLockThatStays() noexcept { return heldCount > orderCount; }

void OrderLock::noteEntered() noexcept {
    orderLocks().push_back(this);
    ++orderCount;
}

void OrderLock::noteLeft() noexcept {
    std::vector<OrderLock*>& held = orderLocks();
    // Locks are let go in the reverse order as a rule: the search starts at the end.
    auto it = std::find(held.rbegin(), held.rend(), this);
    if (it == held.rend()) return;
    held.erase(std::next(it).base());
    --orderCount;
}

HostCode::HostCode() noexcept {
    if (platformDepth > 0) return;
    if (heldCount > orderCount) {
        if (checking()) fault(heldCount, orderCount);
        return;  // as before the rule: the code runs under the locks held
    }
    if (orderCount == 0) return;
    const std::vector<OrderLock*> taken = orderLocks();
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
    fault(heldCount, orderCount);
}

void checkRunningSignalHandlers() noexcept {
    if (heldCount > orderCount && checking()) fault(heldCount, orderCount);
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
