#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

// Stopping an operation at the host's request (a Ctrl-C, an exit request). The core's waits
// and transfer loops ask at least every kStopCheckSeconds whether they should stop; the
// answer comes from the host (Python: the signals it has received) or from a request a C++
// host sets.
namespace orv {

// The operation was asked to stop. Deliberately no std::exception: every failure handler of
// the core catches std::exception, so a stop passes all of them and reaches the caller as it
// is, whatever is logged, as Python's `except Exception` lets KeyboardInterrupt and
// SystemExit through. What holds something in flight (a link in the middle of an exchange)
// closes it as on a failure and throws the stop on.
class StopRequest {
public:
    StopRequest() = default;
    explicit StopRequest(std::exception_ptr hostError) : hostError_(std::move(hostError)) {}
    // The host's own error that asked for the stop (Python's KeyboardInterrupt, the exception a
    // signal handler raised), which the host raises again unchanged; null for requestStop().
    const std::exception_ptr& hostError() const { return hostError_; }

private:
    std::exception_ptr hostError_;
};

// The longest a wait goes without asking whether to stop.
inline constexpr double kStopCheckSeconds = 0.25;

// The host's answer to "should the operation on this thread stop now?": throws StopRequest if
// it should, returns otherwise.
class StopCheck {
public:
    virtual ~StopCheck() = default;
    virtual void check() = 0;
    // check(), then `call` into the host, with no gap between the two that a stop could come
    // in unseen: a host that must be entered for both (Python: the GIL) is entered once.
    virtual void checkThen(const std::function<void()>& call) {
        check();
        call();
    }
    // A stop that a teardown, which may not throw, could not pass on: the host reports it as
    // ignored (Python: through sys.unraisablehook, as an exception raised in __del__), the
    // teardown named by `where`. Must not fail.
    virtual void ignored(const StopRequest& /*stop*/, std::string_view /*where*/) noexcept {}
};

void setStopCheck(std::shared_ptr<StopCheck> check);  // nullptr: no host check

// Asks the operation in progress to stop at its next check: the first check on any thread
// that sees the request throws StopRequest and clears it (as a signal is handled once). Only
// sets a lock-free flag, so a C++ host may call it from a signal handler.
void requestStop() noexcept;

// For waits, between slices of at most kStopCheckSeconds: throws StopRequest when a stop was
// requested or the host answers that the operation should stop.
void checkStop();

// checkStop(), then `call`, which calls into the host: a stop that came before is raised
// before the host is called, never from inside its call.
void checkStopThen(const std::function<void()>& call);

// A stop met where it cannot be thrown (a lock taken back in a destructor, deferred work for
// the host run where a lock is let go) is kept for the thread, never lost: the thread's next
// checkStop(), checkStopThen() or stopPoint() throws it, and so does throwKeptStop(), which the
// binding calls where a call returns to the host. Only the first one kept counts.
void keepStop(StopRequest stop) noexcept;
bool hasKeptStop() noexcept;
void throwKeptStop();
// Takes the kept stop off the thread without throwing it: for a caller that sets it aside or
// hands it to the host itself.
std::optional<StopRequest> takeKeptStop() noexcept;
// Forgets the kept stop: another stop already reaches the caller.
void dropKeptStop() noexcept;

// checkStop() for a wait that must not throw: asks the host (and takes a request) without the
// stop the thread kept; what it throws is for the caller to keep.
void askHostToStop();

// For a destructor or a teardown that may not throw, where a stop raised inside (the host's
// code it ran: a log handler, a link's close) was caught: hands it to the host to be
// reported as ignored, never dropped without a word.
void reportIgnoredStop(const StopRequest& stop, std::string_view where) noexcept;

// For loops that may run long without waiting (the blocks of a transfer): checkStop(), with the
// host asked at most every few hundredths of a second per thread, so a fast loop does not pay
// for the question on every turn.
void stopPoint();

// While it lives, every stop check on the current thread (checkStop, stopPoint, ...) throws
// StopRequest once `cancelled` is set: work a thread runs for another thread that was stopped
// ends at its next check, as that thread's own work would. `wake`, when not -1, turns readable
// once `cancelled` is set: a wait of the thread polls it beside its own (cancelWake()), and
// asks at once instead of at the end of its slice.
class CancelScope {
public:
    explicit CancelScope(const std::atomic<bool>& cancelled, int wake = -1) noexcept;
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    const std::atomic<bool>* previous_;
    int previousWake_;
};

// The wake descriptor of the current thread's CancelScope, or -1 (which poll() passes over).
int cancelWake() noexcept;

}  // namespace orv
