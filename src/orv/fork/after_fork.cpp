#include "orv/fork/after_fork.hpp"

#include <pthread.h>

#include <memory>
#include <mutex>

#include "orv/fork/thread_stack.hpp"
#include "orv/text/lasting.hpp"

namespace orv {

// Held from just before a fork until it is done, so that the child finds the list whole and
// no set-up half made. Steps run first to last before the fork and last to first after it, as
// nested holds are let go.
struct AfterForkList {
    std::recursive_mutex setUps;  // taken first: a set-up may make entries
    std::mutex mutex;
    AfterFork* first = nullptr;
    AfterFork* last = nullptr;

    static AfterForkList& instance() {
        static Lasting<AfterForkList> list;
        static const bool installed = [] {
            pthread_atfork(&prepare, &inParent, &inChild);
            return true;
        }();
        (void)installed;
        return *list;
    }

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
        list.setUps.lock();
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
        list.setUps.unlock();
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
        std::construct_at(&list.setUps);
    }
};

AfterFork::AfterFork(void* target, Step child)
    : AfterFork(target, Steps{nullptr, nullptr, child}) {}

AfterFork::AfterFork(void* target, Steps steps)
    : target_(target),
      steps_(steps),
      owner_(thisThreadsStack().holds(this) ? std::this_thread::get_id() : std::thread::id()) {
    AfterForkList::instance().add(this);
}

AfterFork::~AfterFork() { AfterForkList::instance().remove(this); }

SetUpOnce::Hold::Hold() { AfterForkList::instance().setUps.lock(); }

SetUpOnce::Hold::~Hold() { AfterForkList::instance().setUps.unlock(); }

}  // namespace orv
