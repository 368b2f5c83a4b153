#include "orv/discovery/in_turn.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "orv/base/stop.hpp"
#include "orv/discovery/scan_turn.hpp"
#include "orv/fork/after_fork.hpp"
#include "orv/lock_handover/held_locks.hpp"
#include "orv/pysem/errors.hpp"

namespace orv {

namespace {

constinit std::atomic<bool> ending{false};

// The caller's wait holds nothing of what its order locks guard (the scans of a communication
// service): the phase runs on its own thread. So they are let go while the host is asked
// whether to stop, where a signal handler of the host's may run and join a thread that waits
// for one of them; they are taken back after, as after any of the host's code.
void checkStopWithoutOrders() {
    if (held_locks::holdsLockThatStays()) return checkStop();
    const held_locks::HostCode orders;
    checkStop();
}

// One phase and the wait for its turn, shared by the thread that runs them and the caller.
// On the heap, so that a child forked by any thread runs its fork steps.
class Job {
public:
    Job(const std::string& line, double bound,
        const std::function<void(const std::function<bool()>&)>& phase)
        : turn_(line), bound_(bound), phase_(phase) {}

    void run() noexcept {
        try {
            const ScanTurn::Outcome outcome = takeTurn();
            if (outcome == ScanTurn::Outcome::Held) {
                phase_([this] { return cancelled_.load(); });
                turn_.release();
            } else if (outcome == ScanTurn::Outcome::Busy) {
                result_ = InTurn{InTurn::Kind::Busy, turn_.holder()};
            } else if (result_.kind != InTurn::Kind::NoLine) {
                result_.kind = InTurn::Kind::Ending;
            }
        } catch (...) {
            turn_.release();
            failure_ = std::current_exception();
        }
        const std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }

    // True when the job is over; false in a child forked meanwhile, where it never will be.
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
    InTurn result() const {
        if (failure_) std::rethrow_exception(failure_);
        return result_;
    }

private:
    // A line that cannot be joined (no descriptor left) leaves the phase unrun: run without a
    // turn, it could overlap another scan and lose its replies.
    ScanTurn::Outcome takeTurn() {
        try {
            return turn_.take(bound_, [this] { return cancelled_.load() || ending.load(); });
        } catch (const OSError& e) {
            result_ = InTurn{InTurn::Kind::NoLine, e.what()};
            return ScanTurn::Outcome::Left;
        }
    }

    // No other thread runs in the child: the lock and the condition are made anew there.
    void orphanInChild() noexcept {
        std::construct_at(&mutex_);
        std::construct_at(&changed_);
        orphaned_ = true;
    }

    ScanTurn turn_;
    double bound_;
    const std::function<void(const std::function<bool()>&)>& phase_;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool orphaned_ = false;
    InTurn result_;
    std::exception_ptr failure_;
    AfterFork afterFork_{this, [](void* self, std::thread::id) noexcept {
                             static_cast<Job*>(self)->orphanInChild();
                         }};
};

}  // namespace

InTurn runInTurn(const std::string& line, double bound,
                 const std::function<void(const std::function<bool()>& cancelled)>& phase) {
    auto job = std::make_unique<Job>(line, bound, phase);
    std::thread worker([j = job.get()] { j->run(); });
    // In a child forked meanwhile the thread and the turn are the parent's, and so is the
    // memory they use.
    auto leaveToParent = [&] {
        worker.detach();
        (void)job.release();
    };
    try {
        if (!job->waitDone(true)) {
            leaveToParent();
            return InTurn{InTurn::Kind::Forked, {}};
        }
    } catch (...) {
        job->cancel();
        if (job->waitDone(false)) {
            worker.join();
        } else {
            leaveToParent();
        }
        throw;
    }
    worker.join();
    return job->result();
}

void endTurnWaits() noexcept { ending = true; }

}  // namespace orv
