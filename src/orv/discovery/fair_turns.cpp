#include "orv/discovery/fair_turns.hpp"

#include <chrono>
#include <mutex>

#include "orv/base/stop.hpp"

namespace orv {

namespace {

// Short beside what a turn lasts (a listening window), long enough to cost nothing.
constexpr auto kPoll = std::chrono::milliseconds(2);

}  // namespace

void FairTurns::lock() {
    Place place{std::this_thread::get_id()};
    {
        std::lock_guard lock(mutex_);
        lineUp(place);
        if (takeIfFirst(place)) return;
    }
    try {
        for (;;) {
            std::this_thread::sleep_for(kPoll);
            stopPoint();
            std::lock_guard lock(mutex_);
            if (takeIfFirst(place)) return;
        }
    } catch (...) {
        std::lock_guard lock(mutex_);
        leave(place);
        throw;
    }
}

bool FairTurns::try_lock() {
    std::lock_guard lock(mutex_);
    if (holder_.depth() > 0 || first_) return false;
    holder_.enter();
    return true;
}

void FairTurns::unlock() {
    std::lock_guard lock(mutex_);
    holder_.leave();
}

void FairTurns::lineUp(Place& place) {
    Place** end = &first_;
    while (*end) end = &(*end)->next;
    *end = &place;
}

bool FairTurns::takeIfFirst(Place& place) {
    if (holder_.depth() > 0 || first_ != &place) return false;
    first_ = place.next;
    holder_.enter();  // on the place's own thread
    return true;
}

void FairTurns::leave(Place& place) {
    for (Place** at = &first_; *at; at = &(*at)->next) {
        if (*at == &place) {
            *at = place.next;
            return;
        }
    }
}

// The places of threads the child does not have are left out; their stacks are still
// readable there, as the whole memory is.
void FairTurns::resetInChild(std::thread::id forker) noexcept {
    Place* kept = nullptr;
    for (Place* p = first_; p; p = p->next)
        if (p->thread == forker) kept = p;
    if (kept) kept->next = nullptr;
    first_ = kept;
    (void)holder_.keepInChild(forker);
}

}  // namespace orv
