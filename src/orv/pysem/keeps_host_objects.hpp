#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace orv {

class KeptWalk;

// What a keeper lets go of when its host's garbage collector breaks a reference cycle through
// it: taken out under the keeper's own locks, let go of by the host once those are released
// (an object of the host's needs the host's own lock to go, and may run the host's code).
class KeptDrop {
public:
    template <class T>
    void take(T&& held) {
        held_.push_back(std::make_shared<std::decay_t<T>>(std::forward<T>(held)));
    }

private:
    std::vector<std::shared_ptr<void>> held_;
};

// A part of the core that may keep objects its host lent it: a callback, a link, an entry, a
// value holding one of the host's objects.
class KeepsHostObjects {
public:
    virtual ~KeepsHostObjects() = default;
    // Shows `walk` each such object it holds, reading only what it can read without waiting: a
    // lock held elsewhere hides what it guards, so the walk shows less, never more.
    virtual void walkKept(KeptWalk& walk) const = 0;
    // Hands `drop` what it keeps, where it stays usable without it (or refuses as Python
    // refuses a cleared object); nothing where a lock is held elsewhere.
    virtual void dropKept(KeptDrop&) {}
};

// The keeper inside an object the core reaches through a pointer to T, or none.
template <class T>
const KeepsHostObjects* keeperOf(const T* part) {
    if constexpr (std::is_base_of_v<KeepsHostObjects, T>) {
        return part;
    } else if constexpr (std::is_polymorphic_v<T>) {
        return dynamic_cast<const KeepsHostObjects*>(part);
    } else {
        return nullptr;
    }
}

namespace kept {
// KeptWalk::shared for value.hpp, where KeptWalk is not yet complete.
void walkShared(KeptWalk& walk, std::shared_ptr<const void> part, long owners,
                const KeepsHostObjects* keeper);
}  // namespace kept

}  // namespace orv
