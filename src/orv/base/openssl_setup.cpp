#include "orv/base/openssl_setup.hpp"

#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "orv/fork/after_fork.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/pysem/errors.hpp"

namespace orv::openssl {

namespace {

// Plain atomics: nothing to destroy at exit.
std::atomic<int> threadsInside{0};
std::atomic<bool> ending{false};
// The thread running the exit hooks goes on: later hooks of a C++ host may still use the core.
std::atomic<std::thread::id> exitingThread{};

// No call made under a Use blocks (curl's sockets do not, its callbacks here only copy
// bytes, a digest's step is at most one image's worth): the threads inside leave within
// moments. The bound only keeps the exit from hanging on a fault.
constexpr auto kLeaveBound = std::chrono::seconds(2);

void closeAtExit() {
    exitingThread.store(std::this_thread::get_id());
    ending.store(true);
    const auto until = std::chrono::steady_clock::now() + kLeaveBound;
    while (threadsInside.load() != 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

[[noreturn]] void waitForTheEnd() {
    // Not the core's clock: a test's manual clock would make this a busy loop.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The threads inside when a fork came are not in the child, and its exit must not wait for
// them; the forking thread is never inside (no call under a Use reaches the host).
void noneInsideInChild(void*, std::thread::id) noexcept { threadsInside.store(0); }

SetUpOnce setUp;

void initialise() {
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
        throw OSError("could not initialise OpenSSL");
    }
    std::atexit(closeAtExit);
    static constinit const OnFirstUse<AfterFork> countAfterFork{
        [] { return AfterFork(nullptr, &noneInsideInChild); }};
}

}  // namespace

void initOnce() { setUp(initialise); }

Use::Use() {
    initOnce();
    threadsInside.fetch_add(1);
    if (ending.load() && exitingThread.load() != std::this_thread::get_id()) {
        threadsInside.fetch_sub(1);
        waitForTheEnd();
    }
}

Use::~Use() { threadsInside.fetch_sub(1); }

}  // namespace orv::openssl
