#include "orv/base/waiting_line.hpp"

#include <memory>
#include <mutex>

#include "orv/fork/after_fork.hpp"
#include "orv/text/lasting.hpp"

namespace orv {

namespace {

constexpr int kSpins = 200;

void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

// Every line's places, in the order they were joined. Read and changed under `mutex`, which
// is held for a walk of the list at most, never across a wait: a fork's prepare step takes it,
// and the child finds the list whole.
struct LinePlaces {
    using Place = WaitingLine::Place;

    std::mutex mutex;
    Place* first = nullptr;
    Place* last = nullptr;

    // The mutex, tried for a few microseconds before the thread sleeps on it: it is held for
    // a walk of the list, and a thread joining a line that slept there would wake after the
    // others had taken it again, many times over on a busy machine, and begin to wait late.
    std::unique_lock<std::mutex> hold() {
        for (int tries = 0; tries < kSpins; ++tries) {
            if (mutex.try_lock()) return std::unique_lock(mutex, std::adopt_lock);
            pause();
        }
        return std::unique_lock(mutex);
    }

    void join(Place& place) noexcept {
        place.previous_ = last;
        (last ? last->next_ : first) = &place;
        last = &place;
    }

    void leave(Place& place) noexcept {
        (place.previous_ ? place.previous_->next_ : first) = place.next_;
        (place.next_ ? place.next_->previous_ : last) = place.previous_;
    }

    // The place whose turn it is in `line`: its first that is not away.
    Place* turnIn(const WaitingLine& line) const noexcept {
        for (Place* place = first; place; place = place->next_) {
            if (&place->line_ == &line && !place->away_) return place;
        }
        return nullptr;
    }

    // Whether `line`'s lock is starving: the place whose turn it is has waited past the bound.
    // Its place notes that itself once it has waited so long; this one is for the moments the
    // line changes (a place joined, or left and the turn moved on).
    static Place* noteStarving(WaitingLine& line, Place* turn) noexcept {
        const bool starving = turn && SliceClock::now() >= turn->starvesAt();
        line.starving_.store(starving, std::memory_order_relaxed);
        return turn;
    }

    // The turn in `line` may have moved to a place waiting for it.
    void tellTurn(WaitingLine& line) noexcept {
        if (Place* turn = noteStarving(line, turnIn(line))) turn->turnCame_.notify_one();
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
            if (place->thread_ != forker) {
                kept->leave(*place);
                place->line_.starving_.store(false, std::memory_order_relaxed);
            }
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
    const auto lock = places.hold();
    places.join(*this);
    LinePlaces::noteStarving(line_, places.turnIn(line_));
}

WaitingLine::Place::~Place() {
    const auto lock = places.hold();
    places.leave(*this);
    places.tellTurn(line_);
}

bool WaitingLine::Place::awaitTurn(SliceClock::time_point until) {
    auto lock = places.hold();
    return turnCame_.wait_until(lock, until, [this] { return places.turnIn(line_) == this; });
}

bool WaitingLine::Place::hasTurn() const {
    const auto lock = places.hold();
    return places.turnIn(line_) == this;
}

void WaitingLine::Place::starve() {
    const auto lock = places.hold();
    line_.starving_.store(true, std::memory_order_relaxed);
}

void WaitingLine::Place::setAway(bool away) noexcept {
    const auto lock = places.hold();
    away_ = away;
}

}  // namespace orv
