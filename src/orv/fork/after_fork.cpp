#include "orv/fork/after_fork.hpp"

#include <pthread.h>

#include <memory>
#include <mutex>

#include "orv/text/lasting.hpp"

namespace orv {

// Held from just before a fork until it is done, so that the child finds the list whole.
struct AfterForkList {
    std::mutex mutex;
    AfterFork* first = nullptr;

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
        if (first) first->previous_ = entry;
        first = entry;
    }

    void remove(AfterFork* entry) {
        const std::lock_guard lock(mutex);
        if (entry->previous_)
            entry->previous_->next_ = entry->next_;
        else
            first = entry->next_;
        if (entry->next_) entry->next_->previous_ = entry->previous_;
    }

    static void prepare() { instance().mutex.lock(); }
    static void inParent() { instance().mutex.unlock(); }
    static void inChild() {
        AfterForkList& list = instance();
        const std::thread::id forker = std::this_thread::get_id();
        for (AfterFork* entry = list.first; entry; entry = entry->next_) {
            entry->step_(entry->target_, forker);
        }
        // Taken by this thread before the fork, under an id the system no longer gives it.
        std::construct_at(&list.mutex);
    }
};

AfterFork::AfterFork(void* target, Step step) : target_(target), step_(step) {
    AfterForkList::instance().add(this);
}

AfterFork::~AfterFork() { AfterForkList::instance().remove(this); }

}  // namespace orv
