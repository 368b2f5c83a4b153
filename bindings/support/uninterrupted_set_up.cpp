#include "support/uninterrupted_set_up.hpp"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <utility>
#include <vector>

#include "host_calls/python_call.hpp"

namespace orv::binding {

namespace {

// One bit per signal number (Linux has 64).
std::atomic<std::uint64_t> heldBack{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

extern "C" void noteSignal(int number) {
    heldBack.fetch_or(std::uint64_t{1} << number, std::memory_order_relaxed);
}

// The signals whose handler is Python code (the default SIGINT one included); the others
// (faults, what is ignored or left to the system) are not Python's to run.
std::vector<int> signalsPythonHandles() {
    const py::object signalModule = importModule("signal");
    const py::object handlerOf = attrOf(signalModule, "getsignal");
    std::vector<int> handled;
    const py::object valid = iterOf(callPython(attrOf(signalModule, "valid_signals"), py::tuple()));
    while (py::object number = nextOf(valid)) {
        const std::int64_t value = int64Of(number);
        if (value <= 0 || value >= 64) continue;
        if (PyCallable_Check(callPythonWith(handlerOf, number).ptr()) != 0) {
            handled.push_back(static_cast<int>(value));
        }
    }
    return handled;
}

// Python's own handlers of `numbers` replaced by noteSignal for the scope; restored at its
// end, and what came meanwhile raised again for them.
class SignalsHeldBack {
public:
    explicit SignalsHeldBack(const std::vector<int>& numbers) {
        struct sigaction note {};
        note.sa_handler = noteSignal;
        sigemptyset(&note.sa_mask);
        note.sa_flags = SA_ONSTACK;  // as Python installs its own
        for (const int number : numbers) {
            struct sigaction previous {};
            if (sigaction(number, &note, &previous) == 0) saved_.emplace_back(number, previous);
        }
    }
    ~SignalsHeldBack() {
        for (const auto& [number, previous] : saved_) sigaction(number, &previous, nullptr);
        const std::uint64_t came = heldBack.exchange(0, std::memory_order_relaxed);
        for (const auto& [number, previous] : saved_) {
            if ((came & (std::uint64_t{1} << number)) != 0) std::raise(number);
        }
    }
    SignalsHeldBack(const SignalsHeldBack&) = delete;
    SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

private:
    std::vector<std::pair<int, struct sigaction>> saved_;
};

}  // namespace

void runUninterrupted(const std::function<void()>& setUp) {
    const SignalsHeldBack held(signalsPythonHandles());
    (void)throughGate([] { return PyErr_CheckSignals(); });  // came before: nothing made yet
    setUp();
}

}  // namespace orv::binding
