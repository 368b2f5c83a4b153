#include "orv/base/waiting_line.hpp"

#include <memory>
#include <mutex>

#include "orv/fork/after_fork.hpp"
#include "orv/text/lasting.hpp"

namespace orv {

// Every line's places, in the order they were joined. Read and changed under `mutex`, which
// is held for a walk of the list at most, never across a wait: a fork's prepare step takes it,
// and the child finds the list whole.
struct LinePlaces {
    using Place = WaitingLine::Place;

    std::mutex mutex;
    Place* first = nullptr;
    Place* last = nullptr;

    void join(Place& place) noexcept {
        place.previous_ = last;
        (last ? last->next_ : first) = &place;
        last = &place;
        place.line_.waiting_.fetch_add(1, std::memory_order_relaxed);
    }

    void leave(Place& place) noexcept {
        (place.previous_ ? place.previous_->next_ : first) = place.next_;
        (place.next_ ? place.next_->previous_ : last) = place.previous_;
        place.line_.waiting_.fetch_sub(1, std::memory_order_relaxed);
    }

    // The place whose turn it is in `line`: its first that is not away.
    Place* turnIn(const WaitingLine& line) const noexcept {
        for (Place* place = first; place; place = place->next_) {
            if (&place->line_ == &line && !place->away_) return place;
        }
        return nullptr;
    }

    // The turn in `line` may have moved to a place waiting for it.
    void tellTurn(const WaitingLine& line) noexcept {
        if (Place* turn = turnIn(line)) turn->turnCame_.notify_one();
    }

    // A fork's steps: the child finds the list whole, without the places of the threads it
    // does not have.
    static void prepare(void* list) noexcept { static_cast<LinePlaces*>(list)->mutex.lock(); }
    static void inParent(void* list) noexcept { static_cast<LinePlaces*>(list)->mutex.unlock(); }
    static void inChild(void* list, std::thread::id forker) noexcept {
        auto* const kept = static_cast<LinePlaces*>(list);
        // Taken by this thread before the fork, under an id the system no longer gives it.
        std::construct_at(&kept->mutex);
        for (Place* place = kept->first; place;) {
            Place* const next = place->next_;
            if (place->thread_ != forker) kept->leave(*place);
            place = next;
        }
    }
};

namespace {

constinit LinePlaces places;

const Lasting<AfterFork> placesAcrossForks{
    &places, AfterFork::Steps{&LinePlaces::prepare, &LinePlaces::inParent, &LinePlaces::inChild}};

}  // namespace

WaitingLine::Place::Place(WaitingLine& line) : line_(line) {
    const std::lock_guard lock(places.mutex);
    places.join(*this);
}

WaitingLine::Place::~Place() {
    const std::lock_guard lock(places.mutex);
    places.leave(*this);
    places.tellTurn(line_);
}

bool WaitingLine::Place::awaitTurn(SliceClock::time_point until) {
    std::unique_lock lock(places.mutex);
    return turnCame_.wait_until(lock, until, [this] { return places.turnIn(line_) == this; });
}

bool WaitingLine::Place::hasTurn() const {
    const std::lock_guard lock(places.mutex);
    return places.turnIn(line_) == this;
}

void WaitingLine::Place::setAway(bool away) noexcept {
    const std::lock_guard lock(places.mutex);
    away_ = away;
}

}  // namespace orv
