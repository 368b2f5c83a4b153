#include "orv/pysem/kept_walk.hpp"

#include <utility>
#include <vector>

namespace orv {

namespace {

void pushDict(std::vector<const Value*>& pending, const Dict& d) {
    for (std::size_t i = 0; i < d.size(); ++i) {
        pending.push_back(&d.keyAt(i));
        pending.push_back(&d.valueAt(i));
    }
}

void pushItems(std::vector<const Value*>& pending, const ValueList& items) {
    for (const Value& item : items) pending.push_back(&item);
}

}  // namespace

// Without recursion: a value may be nested as deep as its host allowed, and the walk runs
// where the host's own stack depth is not checked (its collector). Values are walked in place:
// a copy would share their handles, which then would not count as held alone.
void KeptWalk::walkPending(std::vector<const Value*>& pending) {
    while (!pending.empty()) {
        const Value& next = *pending.back();
        pending.pop_back();
        switch (next.kind()) {
            case Value::Kind::List:
            case Value::Kind::Tuple:
                pushItems(pending, next.items());
                break;
            case Value::Kind::Dict:
                pushDict(pending, next.asDict());
                break;
            case Value::Kind::Object:
                handle(next.asObject());
                break;
            default:
                break;
        }
    }
}

void KeptWalk::value(const Value& v) {
    std::vector<const Value*> pending{&v};
    walkPending(pending);
}

void KeptWalk::dict(const Dict& d) {
    std::vector<const Value*> pending;
    pushDict(pending, d);
    walkPending(pending);
}

void KeptWalk::values(const ValueList& items) {
    std::vector<const Value*> pending;
    pushItems(pending, items);
    walkPending(pending);
}

void KeptWalk::heldAlone(std::shared_ptr<ObjectHandle> h) {
    if (!h->walkKept(*this)) hostHandle(h);
}

void KeptWalk::shared(std::shared_ptr<const void> p, long owners, const KeepsHostObjects* keeper) {
    if (owners != 1) return;
    if (hostOwned(p)) return;
    if (keeper) keeper->walkKept(*this);
}

namespace kept {

void walkShared(KeptWalk& walk, std::shared_ptr<const void> part, long owners,
                const KeepsHostObjects* keeper) {
    walk.shared(std::move(part), owners, keeper);
}

}  // namespace kept

}  // namespace orv
