#include "orv/fork/after_fork.hpp"

#include <pthread.h>

#include <memory>
#include <mutex>

#include "orv/fork/thread_stack.hpp"

namespace orv {

// The set-ups and first uses under way (SetUpOnce), and a fork's mark: a fork waits until the
// only ones under way are its own thread's (which go on in the child), and none begins while
// the mark is set. Counted without a lock, as a set-up may come on any thread at any time.
class SetUpsUnderWay {
public:
    void enter() noexcept {
        unsigned seen = state_.load(std::memory_order_relaxed);
        for (;;) {
            if ((seen & kForking) != 0) {
                state_.wait(seen, std::memory_order_relaxed);
                seen = state_.load(std::memory_order_relaxed);
            } else if (state_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire)) {
                break;
            }
        }
        ++own_;
    }
    void leave() noexcept {
        --own_;
        state_.fetch_sub(1, std::memory_order_release);
        state_.notify_all();
    }
    // Before the fork: waits for the other threads' set-ups to end and marks the fork.
    void markFork() noexcept {
        unsigned seen = state_.load(std::memory_order_relaxed);
        for (;;) {
            if ((seen & kForking) != 0 || seen != own_) {
                state_.wait(seen, std::memory_order_relaxed);
                seen = state_.load(std::memory_order_relaxed);
            } else if (state_.compare_exchange_weak(seen, seen | kForking,
                                                    std::memory_order_acquire)) {
                return;
            }
        }
    }
    void unmarkFork() noexcept {
        state_.fetch_and(~kForking, std::memory_order_release);
        state_.notify_all();
    }
    // In the child: only the forking thread's set-ups are under way there.
    void forkDone() noexcept { state_.store(own_, std::memory_order_relaxed); }

private:
    static constexpr unsigned kForking = 1u << 31;
    std::atomic<unsigned> state_{0};  // the fork's mark and the count
    static thread_local unsigned own_;
};

thread_local unsigned SetUpsUnderWay::own_ = 0;

// The registry, made before anything runs (constant-initialised: it needs no guard a fork
// could catch half made), and its handlers installed when the library is loaded. A fork marks
// the set-ups first, then holds the list, so that the child finds the list whole and no
// set-up half made. Steps run first to last before the fork and last to first after it, as
// nested holds are let go.
struct AfterForkList {
    SetUpsUnderWay setUps;  // marked first: a set-up may make entries
    std::mutex mutex;
    AfterFork* first = nullptr;
    AfterFork* last = nullptr;

    static AfterForkList& instance() { return theList; }

    void add(AfterFork* entry) {
        const std::lock_guard lock(mutex);
        entry->next_ = first;
        if (first)
            first->previous_ = entry;
        else
            last = entry;
        first = entry;
    }

    void remove(AfterFork* entry) {
        const std::lock_guard lock(mutex);
        unlink(entry);
    }

    // Entries on the stacks of threads the child does not have: no one lets them go there,
    // and the child's own threads will reuse that memory.
    void dropOtherThreadsEntries(std::thread::id forker) noexcept {
        for (AfterFork* entry = first; entry;) {
            AfterFork* const next = entry->next_;
            if (entry->owner_ != std::thread::id() && entry->owner_ != forker) unlink(entry);
            entry = next;
        }
    }

    void unlink(AfterFork* entry) noexcept {
        if (entry->previous_)
            entry->previous_->next_ = entry->next_;
        else
            first = entry->next_;
        if (entry->next_)
            entry->next_->previous_ = entry->previous_;
        else
            last = entry->previous_;
    }

    static void prepare() {
        AfterForkList& list = instance();
        list.setUps.markFork();
        list.mutex.lock();
        for (AfterFork* entry = list.first; entry; entry = entry->next_) {
            if (entry->steps_.prepare) entry->steps_.prepare(entry->target_);
        }
    }
    static void inParent() {
        AfterForkList& list = instance();
        for (AfterFork* entry = list.last; entry; entry = entry->previous_) {
            if (entry->steps_.parent) entry->steps_.parent(entry->target_);
        }
        list.mutex.unlock();
        list.setUps.unmarkFork();
    }
    static void inChild() {
        AfterForkList& list = instance();
        const std::thread::id forker = std::this_thread::get_id();
        for (AfterFork* entry = list.last; entry; entry = entry->previous_) {
            if (entry->steps_.child) entry->steps_.child(entry->target_, forker);
        }
        list.dropOtherThreadsEntries(forker);
        // Taken by this thread before the fork, under an id the system no longer gives it.
        std::construct_at(&list.mutex);
        list.setUps.forkDone();
    }

    static constinit AfterForkList theList;
};

constinit AfterForkList AfterForkList::theList;

namespace {

[[maybe_unused]] const bool installed = [] {
    pthread_atfork(&AfterForkList::prepare, &AfterForkList::inParent, &AfterForkList::inChild);
    return true;
}();

}  // namespace

AfterFork::AfterFork(void* target, Step child)
    : AfterFork(target, Steps{nullptr, nullptr, child}) {}

AfterFork::AfterFork(void* target, Steps steps)
    : target_(target),
      steps_(steps),
      owner_(thisThreadsStack().holds(this) ? std::this_thread::get_id() : std::thread::id()) {
    AfterForkList::instance().add(this);
}

AfterFork::~AfterFork() { AfterForkList::instance().remove(this); }

SetUpOnce::UnderWay::UnderWay() { AfterForkList::instance().setUps.enter(); }

SetUpOnce::UnderWay::~UnderWay() { AfterForkList::instance().setUps.leave(); }

}  // namespace orv
