#include "support/interpreter_exit.hpp"

#include <atomic>
#include <thread>

namespace orv::binding {

namespace {
std::atomic<bool> exitStarted{false};
// The thread that ran the exit hooks: the interpreter runs them on the thread that finalises.
std::atomic<std::thread::id> exitingThread{};
}  // namespace

bool pythonFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;  // public from 3.13 on, under the name above
#endif
}

bool pythonUsable() { return !exitStarted.load() && Py_IsInitialized() && !pythonFinalizing(); }

bool finalisingElsewhere() {
    if (!exitStarted.load()) return false;  // the finalising thread is not known yet
    return pythonFinalizing() && exitingThread.load() != std::this_thread::get_id();
}

void markPythonExit() {
    exitingThread = std::this_thread::get_id();
    exitStarted = true;
}

}  // namespace orv::binding
