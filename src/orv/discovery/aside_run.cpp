#include "orv/discovery/aside_run.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>

#include "orv/base/stop.hpp"
#include "orv/fork/after_fork.hpp"
#include "orv/links/poll_deadline.hpp"
#include "orv/lock_handover/held_locks.hpp"
#include "orv/log/held_records.hpp"

namespace orv {

namespace {

// The caller's wait holds nothing of what its order locks guard: the work runs on its own
// thread. So they are let go while the host is asked whether to stop, and taken back after,
// as after any of the host's code.
void checkStopWithoutOrders() {
    if (held_locks::holdsLockThatStays()) return checkStop();
    const held_locks::HostCode orders;
    checkStop();
}

// A descriptor that turns readable for good once signalled: a wait polls it beside what it
// waits for, and a signal that cuts the poll short is heard at once.
class Signal {
public:
    Signal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Signal() {
        if (fd_ >= 0) ::close(fd_);
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    void raise() noexcept {
        const std::uint64_t one = 1;
        if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// The work and the wait for it, shared by the thread that runs it and the caller. On the
// heap, so that a child forked by any thread runs its fork steps.
class Job {
public:
    explicit Job(const std::function<void(const std::function<bool()>&)>& work) : work_(work) {}

    void run() noexcept {
        try {
            const log::ThreadSinkScope held(&records_);
            const CancelScope cancel(cancelled_, cancelledSignal_.fd());
            work_([this] { return cancelled_.load(); });
        } catch (...) {
            failure_ = std::current_exception();
        }
        done_ = true;
        doneSignal_.raise();
    }

    // True when the work is over; false in a child forked meanwhile, where it never will be.
    // A slice ends early when a signal cuts the wait short, so its handler runs at once.
    bool waitDone(bool hearStops) {
        while (!done_ && !orphaned_) {
            pollfd p{doneSignal_.fd(), POLLIN, 0};
            const timespec slice = PollDeadline::sliceSpan();
            const int ready =
                ::ppoll(&p, 1, doneSignal_.fd() >= 0 ? &slice : &kShortSlice, nullptr);
            if (ready > 0 || !hearStops) continue;
            checkStopWithoutOrders();
        }
        return done_;
    }

    void cancel() {
        cancelled_ = true;
        cancelledSignal_.raise();
    }

    // On the calling thread, once the work is over: its records first, then what it threw.
    void finish() {
        records_.flush();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    // Without a descriptor (none left), the wait looks again every few milliseconds.
    static constexpr timespec kShortSlice{0, 5'000'000};

    // No other thread runs in the child: the work will never end there.
    void orphanInChild() noexcept { orphaned_ = true; }

    const std::function<void(const std::function<bool()>&)>& work_;
    log::HeldRecords records_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> orphaned_{false};
    Signal doneSignal_;
    Signal cancelledSignal_;
    std::exception_ptr failure_;
    AfterFork afterFork_{this, [](void* self, std::thread::id) noexcept {
                             static_cast<Job*>(self)->orphanInChild();
                         }};
};

}  // namespace

bool runAside(const std::function<void(const std::function<bool()>& cancelled)>& work) {
    auto job = std::make_unique<Job>(work);
    std::thread worker([j = job.get()] { j->run(); });
    // In a child forked meanwhile the thread and the work are the parent's, and so is the
    // memory they use.
    auto leaveToParent = [&] {
        worker.detach();
        (void)job.release();
    };
    try {
        if (!job->waitDone(true)) {
            leaveToParent();
            return false;
        }
    } catch (...) {
        job->cancel();
        if (!job->waitDone(false)) {
            leaveToParent();
            throw;
        }
        worker.join();
        try {
            job->finish();
        } catch (...) {  // the stop wins: the work ended because of it
        }
        throw;
    }
    worker.join();
    job->finish();
    return true;
}

}  // namespace orv
