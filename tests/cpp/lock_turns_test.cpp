// The core's waiting locks serve their waiters in turn once one has waited past the bound:
// threads that take one in loops share it, a stop takes a waiter out of the line and the line goes
// on, the holder takes it again past the line, and a forked child finds neither the holds nor the
// places of threads it does not have. Waits are counted in the holds of the other threads, not in
// time.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orv/base/order_mutex.hpp"
#include "orv/base/stop.hpp"
#include "orv/base/stoppable_mutex.hpp"
#include "support/in_child.hpp"
#include "support/threads.hpp"

namespace orv {
namespace {

using orv::testing::onThreads;
using orv::testing::trueInChild;

// The work of a hold: long beside the lock's own steps (a command's exchange is longer still),
// so that the others' steps while a thread joins the line are not what the test counts.
void busyHold() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// How often the scheduler took the processor from the calling thread.
long preemptions() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

// Far beyond any wait of these tests: a bound that ends a broken one instead of hanging.
constexpr auto kGivingUp = std::chrono::seconds(20);

// The host's side of the waits. A waiter asks it between two slices of its wait, so a thread
// that has asked is in the lock's line; the test waits for that, and sets what a thread's next
// question does (a stop, or a signal handler of its own).
class WatchingCheck : public StopCheck {
public:
    void check() override {
        std::function<void()> answer;
        {
            const std::lock_guard lock(mutex_);
            ++asked_[std::this_thread::get_id()];
            asking_.notify_all();
            if (auto found = answers_.find(std::this_thread::get_id()); found != answers_.end())
                answer = std::exchange(found->second, nullptr);
        }
        if (answer) answer();
    }

    bool askedBy(std::thread::id thread) {
        std::unique_lock lock(mutex_);
        return asking_.wait_for(lock, kGivingUp, [&] { return asked_[thread] > 0; });
    }
    int questionsOf(std::thread::id thread) {
        const std::lock_guard lock(mutex_);
        return asked_[thread];
    }
    void answerNext(std::thread::id thread, std::function<void()> answer) {
        const std::lock_guard lock(mutex_);
        answers_[thread] = std::move(answer);
    }
    void stopNext(std::thread::id thread) {
        answerNext(thread, [] { throw StopRequest(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable asking_;
    std::map<std::thread::id, int> asked_;
    std::map<std::thread::id, std::function<void()>> answers_;
};

// A thread that takes `lock` and tells whether it got it or was stopped. Given `whileHeld`,
// it runs that and lets go at once; otherwise it holds the lock until released (or its end).
template <class Lock>
class Taker {
public:
    explicit Taker(Lock& lock, std::function<void()> whileHeld = nullptr)
        : thread_([this, &lock, whileHeld = std::move(whileHeld)] {
              try {
                  lock.lock();
              } catch (const StopRequest&) {
                  got_.set_value(false);
                  return;
              }
              got_.set_value(true);
              if (whileHeld)
                  whileHeld();
              else
                  release_.get_future().wait();
              lock.unlock();
          }) {}
    ~Taker() {
        if (!released_) release_.set_value();
        thread_.join();
    }
    Taker(const Taker&) = delete;
    Taker& operator=(const Taker&) = delete;

    std::thread::id id() const { return thread_.get_id(); }
    // Whether it took the lock; nullopt while it still waits for it.
    std::optional<bool> took() {
        if (outcome_.wait_for(kGivingUp) != std::future_status::ready) return std::nullopt;
        return outcome_.get();
    }
    void release() {
        released_ = true;
        release_.set_value();
    }

private:
    std::promise<bool> got_;
    std::shared_future<bool> outcome_ = got_.get_future().share();
    std::promise<void> release_;
    bool released_ = false;
    std::thread thread_;
};

template <class Lock>
class LockTurns : public ::testing::Test {
protected:
    // Ends the waits a failed test leaves behind: every taker still in the line is stopped at
    // its next question, and joined after.
    ~LockTurns() override {
        for (const auto& taker : takers_) check_->stopNext(taker->id());
    }
    // A thread that takes the lock at once and holds it until released.
    Taker<Lock>& holder() {
        Taker<Lock>& taker = *takers_.emplace_back(std::make_unique<Taker<Lock>>(lock_));
        EXPECT_EQ(taker.took(), true);
        return taker;
    }
    // A thread that waits for the lock: in its line once this returns.
    Taker<Lock>& inLine(std::function<void()> whileHeld = nullptr) {
        Taker<Lock>& taker =
            *takers_.emplace_back(std::make_unique<Taker<Lock>>(lock_, std::move(whileHeld)));
        EXPECT_TRUE(check_->askedBy(taker.id()));
        return taker;
    }

    std::shared_ptr<WatchingCheck> check_ = std::make_shared<WatchingCheck>();

private:
    struct Installed {
        explicit Installed(std::shared_ptr<StopCheck> check) { setStopCheck(std::move(check)); }
        ~Installed() { setStopCheck(nullptr); }
    } installed_{check_};

protected:
    Lock lock_;

private:
    std::vector<std::unique_ptr<Taker<Lock>>> takers_;
};

using LockKinds = ::testing::Types<StoppableMutex, StoppableRecursiveMutex, OrderMutex>;
TYPED_TEST_SUITE(LockTurns, LockKinds);

// The rule itself: waiters that have waited past the bound (these have asked the host, a
// slice later) are served in the order they began to wait, and a thread that lets go and asks
// again at once goes behind them.
TYPED_TEST(LockTurns, AThreadThatLetsGoAndAsksAgainGoesBehindThoseWaiting) {
    std::vector<std::string> turns;  // written under the lock
    this->lock_.lock();
    this->inLine([&] { turns.push_back("first"); });
    this->inLine([&] { turns.push_back("second"); });
    this->lock_.unlock();
    this->lock_.lock();
    turns.push_back("again");
    this->lock_.unlock();
    EXPECT_EQ(turns, (std::vector<std::string>{"first", "second", "again"}));
}

// Each thread lets go and asks again at once, as a loop of commands on one link does: without
// turns the one that just let go takes it again before a waiter wakes, for hundreds of holds.
// With no bound every waiter is served in turn from its first moment in the line, so what is
// counted is the wait of a thread past the bound.
TYPED_TEST(LockTurns, ThreadsTakingItInLoopsEachWaitForAFewHoldsOfTheOthersAtMost) {
    constexpr int kThreads = 3;
    constexpr int kHolds = 300;
    TypeParam lock(SliceClock::duration::zero());
    std::atomic<int> holds{0};
    std::array<int, kThreads> longest{};
    onThreads(kThreads, [&](int t) {
        for (int i = 0; i < kHolds; ++i) {
            const long preemptedBefore = preemptions();
            const int before = holds.load();
            const std::lock_guard hold(lock);
            const int waited = holds.fetch_add(1) - before;
            // A thread the scheduler stopped before it took its place in the line waited for
            // nothing meanwhile: the others went on, as they should.
            if (preemptions() == preemptedBefore) longest[t] = std::max(longest[t], waited);
            busyHold();
        }
    });
    // The others ahead in the line, one that took it as this thread began to wait, and room
    // for the rare slice's end that lets a thread pass one asking the host.
    for (int t = 0; t < kThreads; ++t) EXPECT_LE(longest[t], 3 * kThreads) << "thread " << t;
}

TYPED_TEST(LockTurns, AStopTakesAWaiterOutOfTheLineAndTheLineGoesOnWithoutIt) {
    Taker<TypeParam>& holder = this->holder();
    Taker<TypeParam>& stopped = this->inLine();
    Taker<TypeParam>& next = this->inLine();
    this->check_->stopNext(stopped.id());
    EXPECT_EQ(stopped.took(), false);
    holder.release();
    EXPECT_EQ(next.took(), true);
    next.release();
    // Nobody is left in the line: a thread takes the free lock without a wait.
    const std::lock_guard again(this->lock_);
    EXPECT_EQ(this->check_->questionsOf(std::this_thread::get_id()), 0);
}

// A waiter's question may run the host's signal handler, which can wait for a thread behind
// it (a Python handler joining a worker): the line passes over a waiter while it asks.
TYPED_TEST(LockTurns, TheLinePassesOverAWaiterWhileItsQuestionRunsTheHostsCode) {
    Taker<TypeParam>& holder = this->holder();
    Taker<TypeParam>& asking = this->inLine();
    Taker<TypeParam>& behind = this->inLine();
    std::promise<std::optional<bool>> behindTook;
    this->check_->answerNext(asking.id(), [&] {
        holder.release();
        behindTook.set_value(behind.took());
    });
    EXPECT_EQ(behindTook.get_future().get(), true);
    behind.release();
    EXPECT_EQ(asking.took(), true);  // back in its place, the first now
}

template <class Lock>
class RecursiveLockTurns : public LockTurns<Lock> {};
using RecursiveKinds = ::testing::Types<StoppableRecursiveMutex, OrderMutex>;
TYPED_TEST_SUITE(RecursiveLockTurns, RecursiveKinds);

// A signal handler's command on the thread that holds the link, a driver calling its link:
// the holder never waits behind the threads that wait for it.
TYPED_TEST(RecursiveLockTurns, TheHolderTakesItAgainAtOnceWhileOthersWait) {
    this->lock_.lock();
    Taker<TypeParam>& waiter = this->inLine();
    this->check_->stopNext(std::this_thread::get_id());  // a wait would end at its question
    EXPECT_NO_THROW({ const std::lock_guard inner(this->lock_); });
    EXPECT_EQ(this->check_->questionsOf(std::this_thread::get_id()), 0);
    this->lock_.unlock();
    EXPECT_EQ(waiter.took(), true);
}

// In a forked child `lock` is taken without a wait: a wait there would meet the stop asked.
template <class Lock>
bool takenAtOnce(Lock& lock) {
    requestStop();
    try {
        lock.lock();
    } catch (const StopRequest&) {
        return false;
    }
    lock.unlock();
    return true;
}

TYPED_TEST(LockTurns, AChildForkedWhileOthersHoldAndWaitTakesItAtOnce) {
    Taker<TypeParam>& holder = this->holder();
    Taker<TypeParam>& waiter = this->inLine();
    EXPECT_TRUE(trueInChild([&] { return takenAtOnce(this->lock_); }));
    holder.release();
    EXPECT_EQ(waiter.took(), true);
}

TYPED_TEST(LockTurns, TheForkingThreadsHoldGoesOnInTheChildWithoutTheParentsWaiters) {
    this->lock_.lock();
    Taker<TypeParam>& waiter = this->inLine();
    EXPECT_TRUE(trueInChild([&] {
        this->lock_.unlock();
        return takenAtOnce(this->lock_);
    }));
    this->lock_.unlock();
    EXPECT_EQ(waiter.took(), true);
}

}  // namespace
}  // namespace orv
