#pragma once

#include <thread>

namespace orv {

// State of the core that a forked child must find as its one thread left it. Only the thread
// that called fork() goes on in the child: whatever other threads held at that moment (a
// lock, a count of calls in flight, lines gathered to be written) would stay held there for
// good, since no one is left to let it go, or be done twice, once by each process. Such state
// keeps an AfterFork beside it for its lifetime: in the child, before anything else runs
// there, `step(target, forker)` runs for every one, on the forking thread. A step neither
// allocates nor waits: the child may be one that is about to exec, where only such calls are
// safe.
class AfterFork {
public:
    using Step = void (*)(void* target, std::thread::id forker) noexcept;

    AfterFork(void* target, Step step);
    ~AfterFork();
    AfterFork(const AfterFork&) = delete;
    AfterFork& operator=(const AfterFork&) = delete;

private:
    friend struct AfterForkList;
    void* target_;
    Step step_;
    AfterFork* previous_ = nullptr;
    AfterFork* next_ = nullptr;
};

}  // namespace orv
