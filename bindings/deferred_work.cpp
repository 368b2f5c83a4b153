#include "deferred_work.hpp"

#include <cxxabi.h>
#include <pybind11/pybind11.h>

#include <deque>
#include <optional>
#include <utility>

#include "orv/base/stop.hpp"
#include "orv/fork/after_fork.hpp"
#include "orv/host_code/held_locks.hpp"
#include "orv/text/lasting.hpp"
#include "python_error.hpp"
#include "support/gil.hpp"

namespace py = pybind11;

namespace orv::binding::deferred_work {

namespace {

constexpr std::size_t kWaitingLimit = 4 * 1024 * 1024;

struct Waiting {
    std::function<void()> work;
    std::size_t bytes;
};

std::deque<Waiting>& waiting() {
    thread_local std::deque<Waiting> work;
    return work;
}

thread_local std::size_t waitingBytes = 0;
thread_local std::size_t waitingItems = 0;  // waiting().size(), read where nothing may allocate
// In a child forked while work waited on the forking thread: how much of it is the parent's,
// which runs it there (a record would be written twice). The child's own work runs as if
// nothing waited.
thread_local std::size_t parentsWork = 0;

void leaveWorkToParent(void*, std::thread::id) noexcept {
    parentsWork = waitingItems;
    held_locks::leaveDeferredToParent();
}

const Lasting<AfterFork> workOfTheParent{nullptr, &leaveWorkToParent};

// A stop kept from earlier work (a handler that raised KeyboardInterrupt) is for the call that
// ran the work: seen by the next handler's own call of the library, it went off in that
// handler, whose `except BaseException` lost it, as plain Python never runs the later handler.
void runOne(std::function<void()>& work) {
    // Taken out of the way of the work's own calls of the library.
    std::optional<StopRequest> earlier = takeKeptStop();
    try {
        work();
    } catch (const StopRequest& stop) {
        keepStop(stop);
    } catch (const PythonError& e) {
        orv::binding::GilHeld gil;
        reportUnraisable(e, "work for Python made under a lock of the core");
    } catch (abi::__forced_unwind&) {
        parkForGood();  // ended by the interpreter's finalisation: nothing above may unwind
    } catch (...) {
        // Nothing is left to report it to.
    }
    if (earlier) {
        dropKeptStop();
        keepStop(*std::move(earlier));
    }
}

// Items made while it runs (by a handler that calls into the core) join the end.
void runWaiting() noexcept {
    std::deque<Waiting>& work = waiting();
    while (!work.empty()) {
        Waiting next = std::move(work.front());
        work.pop_front();
        --waitingItems;
        waitingBytes -= next.bytes;
        if (parentsWork > 0) {
            --parentsWork;
            continue;
        }
        runOne(next.work);
    }
    held_locks::clearDeferred();
}

// The Python stack of a thread that entered Python under a lock of the core, for the check's
// report: written as faulthandler writes it, without the GIL or any allocation.
extern "C" void _Py_DumpTraceback(int fd, PyThreadState* tstate);

void reportPythonStack() noexcept {
    if (PyThreadState* state = PyGILState_GetThisThreadState()) _Py_DumpTraceback(2, state);
}

}  // namespace

bool mustWait() { return held_locks::count() > 0 || held_locks::hasDeferred(); }

void queue(std::function<void()> work, std::size_t bytes) {
    waiting().push_back({std::move(work), bytes});
    ++waitingItems;
    waitingBytes += bytes;
    held_locks::markDeferred();
}

bool hasRoomFor(std::size_t bytes) { return waitingBytes + bytes <= kWaitingLimit; }

void install() {
    held_locks::setDeferredRunner(&runWaiting);
    held_locks::setFaultReporter(&reportPythonStack);
}

}  // namespace orv::binding::deferred_work
