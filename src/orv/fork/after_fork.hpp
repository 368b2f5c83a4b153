#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace orv {

// State of the core that a forked child must find whole. Only the thread that called fork()
// goes on in the child: whatever other threads held at that moment (a lock, a count of calls
// in flight, lines gathered to be written) would stay held there for good, since no one is
// left to let it go, or be done twice, once by each process. Such state keeps an AfterFork
// beside it for its lifetime, the one registry of the process's fork steps: each on the
// forking thread, `prepare` just before the fork, then `parent` in the parent once it is
// done, or `child` in the child before anything else runs there. A step neither allocates
// nor waits for long: the child may be one that is about to exec, where only such calls are
// safe, and a fork must not hang on what another thread does (a prepare step takes only a
// lock that is never held across a wait). A lock a prepare step takes is never held while an
// AfterFork is made or let go, since the fork holds the registry meanwhile.
class AfterFork {
public:
    using Step = void (*)(void* target, std::thread::id forker) noexcept;
    using Around = void (*)(void* target) noexcept;
    struct Steps {
        Around prepare = nullptr;
        Around parent = nullptr;
        Step child = nullptr;
    };

    AfterFork(void* target, Step child);
    AfterFork(void* target, Steps steps);
    ~AfterFork();
    AfterFork(const AfterFork&) = delete;
    AfterFork& operator=(const AfterFork&) = delete;

private:
    friend struct AfterForkList;
    void* target_;
    Steps steps_;
    // The thread on whose stack (or thread-local storage) the entry lives; none for one on
    // the heap or in static storage. A child reuses the memory of its parent's other threads
    // for its own new threads, so their entries leave its registry at the fork.
    std::thread::id owner_;
    AfterFork* previous_ = nullptr;
    AfterFork* next_ = nullptr;
};

// A process-wide set-up done once: a library's initialisation, or a first use that fills its
// caches (one that takes the library's locks for writing). Function-local statics would do it
// once too, but a child forked while another thread is inside one finds it begun for good and
// waits at its first use for ever. A fork waits for the set-ups in progress instead, and none
// begins while a fork is under way, so the child finds each either done or not begun. A
// set-up that throws is not done, and the next use tries again. Set-ups of different objects
// run side by side (one may begin another); a thread wanting one another thread is making
// waits for it. A set-up never waits for the host (Python's GIL): the forking thread holds
// that meanwhile; nor does a thread holding a lock a fork's prepare step takes begin one.
class SetUpOnce {
public:
    constexpr SetUpOnce() = default;
    SetUpOnce(const SetUpOnce&) = delete;
    SetUpOnce& operator=(const SetUpOnce&) = delete;

    template <class SetUp>
    void operator()(SetUp&& setUp) {
        if (done_.load(std::memory_order_acquire)) return;
        const UnderWay counted;
        const std::lock_guard one(mutex_);
        if (done_.load(std::memory_order_relaxed)) return;
        setUp();
        done_.store(true, std::memory_order_release);
    }

private:
    // Counts the thread in among the set-ups a fork waits for (waiting first for a fork under
    // way to end), from before it takes the mutex below to after it lets go of it.
    struct UnderWay {
        UnderWay();
        ~UnderWay();
        UnderWay(const UnderWay&) = delete;
        UnderWay& operator=(const UnderWay&) = delete;
    };
    // A plain mutex: no fork comes while a thread holds it or waits for it, so a child never
    // finds it taken (but by its own thread, inside a set-up it goes on with).
    std::mutex mutex_;
    std::atomic<bool> done_{false};
};

}  // namespace orv
