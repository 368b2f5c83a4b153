#include "orv/discovery/aside_run.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "orv/base/stop.hpp"
#include "orv/fork/after_fork.hpp"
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

// The work and the wait for it, shared by the thread that runs it and the caller. On the
// heap, so that a child forked by any thread runs its fork steps.
class Job {
public:
    explicit Job(const std::function<void(const std::function<bool()>&)>& work) : work_(work) {}

    void run() noexcept {
        try {
            const log::ThreadSinkScope held(&records_);
            const CancelScope cancel(cancelled_);
            work_([this] { return cancelled_.load(); });
        } catch (...) {
            failure_ = std::current_exception();
        }
        const std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }

    // True when the work is over; false in a child forked meanwhile, where it never will be.
    bool waitDone(bool hearStops) {
        const auto slice = std::chrono::duration<double>(kStopCheckSeconds);
        std::unique_lock lock(mutex_);
        while (!changed_.wait_for(lock, slice, [this] { return done_ || orphaned_; })) {
            if (!hearStops) continue;
            lock.unlock();
            checkStopWithoutOrders();
            lock.lock();
        }
        return done_;
    }

    void cancel() { cancelled_ = true; }

    // On the calling thread, once the work is over: its records first, then what it threw.
    void finish() {
        records_.flush();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    // No other thread runs in the child: the lock and the condition are made anew there.
    void orphanInChild() noexcept {
        std::construct_at(&mutex_);
        std::construct_at(&changed_);
        orphaned_ = true;
    }

    const std::function<void(const std::function<bool()>&)>& work_;
    log::HeldRecords records_;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool orphaned_ = false;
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
