// What the core shows a host's garbage collector of the host objects it keeps: each object it
// holds alone, once; nothing another owner shares.
#include "orv/pysem/kept_walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <typeindex>
#include <vector>

#include "orv/service/web_comm_service.hpp"

namespace orv {
namespace {

// An object of the host's, as the binding keeps a Python object.
class HostObject : public ObjectHandle {
public:
    explicit HostObject(std::string name) : name(std::move(name)) {}
    std::string typeName() const override { return "HostObject"; }
    std::string repr() const override { return name; }
    const void* identity() const override { return this; }
    std::string name;
};

// A pointer whose owners keep a host object alive, as the binding makes them.
struct HostOwner {
    std::string name;
    // Does nothing on release, so a pointer made with it never frees its target; some other owner
    // has to. It is there to be found again by its type through std::get_deleter.
    void operator()(const void*) const {}
};

struct HostCallback {
    std::string name;
    int operator()() const { return 0; }
};

// Notes the name of each host object the walk reports, in the order of the calls. A test that
// expects several names sorts them first, so it does not depend on that order.
class RecordingWalk : public KeptWalk {
public:
    std::vector<std::string> seen;

protected:
    void hostHandle(const std::shared_ptr<ObjectHandle>& h) override { seen.push_back(h->repr()); }
    bool hostOwned(const std::shared_ptr<const void>& p) override {
        // std::get_deleter gives null unless the pointer was made with exactly this deleter type,
        // so an ordinary shared_ptr yields false and records nothing.
        const auto* owner = std::get_deleter<HostOwner>(p);
        if (owner) seen.push_back(owner->name);
        return owner != nullptr;
    }
    void hostFunction(const std::type_info& target, const void* function) override {
        // The void pointer carries no type of its own, so the target's type is checked before the
        // cast. Past this line the function is taken to have the signature int(), and target()
        // below cannot be null.
        if (std::type_index(target) != typeid(HostCallback)) return;
        const auto* f = static_cast<const std::function<int()>*>(function);
        seen.push_back(f->target<HostCallback>()->name);
    }
};

Value host(const std::string& name) { return Value(std::make_shared<HostObject>(name)); }

// A part of the core that keeps a host object of its own.
class Keeper : public KeepsHostObjects {
public:
    explicit Keeper(std::string name) : held(host(std::move(name))) {}
    void walkKept(KeptWalk& walk) const override { walk.value(held); }
    Value held;
};

TEST(KeptWalkTest, FindsEveryHandleOfAValueItHoldsAlone) {
    Dict d;
    d.set(host("key"), Value::list({host("in list"), Value::tuple({host("in tuple"), 5})}));
    const Value shared = host("shared");
    const Value copy = shared;  // a second owner of the same handle
    // The handle of "shared" now has owners outside the tree, so its name must be missing from the
    // result, while the three handles held only through the tree appear.
    const Value tree = Value::list({Value(std::move(d)), shared, "text"});
    RecordingWalk walk;
    walk.value(tree);
    std::sort(walk.seen.begin(), walk.seen.end());
    EXPECT_EQ(walk.seen, (std::vector<std::string>{"in list", "in tuple", "key"}));
}

TEST(KeptWalkTest, WalksIntoAPartOnlyWhileItIsTheOneOwner) {
    auto part = std::make_shared<Keeper>("inside");
    RecordingWalk alone;
    alone.part(part);
    EXPECT_EQ(alone.seen, std::vector<std::string>{"inside"});

    const auto other_owner = part;
    RecordingWalk shared;
    shared.part(part);
    EXPECT_TRUE(shared.seen.empty());
    RecordingWalk counted;
    // Two pointers own the part here, part and other_owner. Leaving one out of the count gives 2 -
    // 1 = 1, so the walk goes in as it did for a sole owner.
    counted.part(other_owner, 1);  // the caller's own copy does not count
    EXPECT_EQ(counted.seen, std::vector<std::string>{"inside"});
}

TEST(KeptWalkTest, APartAHostObjectOwnsIsThatObject) {
    const std::shared_ptr<Keeper> part(new Keeper("not walked"), [](Keeper* k) { delete k; });
    // A second, separate control block over the same Keeper: each pointer has a use count of 1,
    // and only the deleter tells them apart. The Keeper is deleted once, by part, which is
    // declared first and so outlives this pointer.
    const std::shared_ptr<Keeper> owned(part.get(), HostOwner{"the host's object"});
    RecordingWalk walk;
    walk.part(owned);
    EXPECT_EQ(walk.seen, std::vector<std::string>{"the host's object"});
}

TEST(KeptWalkTest, ANativeObjectInAValueIsWalkedAsAPart) {
    const Value native = Value::object(std::make_shared<Keeper>("in native"), "m.Keeper");
    RecordingWalk walk;
    walk.value(native);
    EXPECT_EQ(walk.seen, std::vector<std::string>{"in native"});
}

TEST(KeptWalkTest, AFunctionShowsTheHostObjectInside) {
    const std::function<int()> callback = HostCallback{"callback"};
    const std::function<int()> none;
    RecordingWalk walk;
    walk.function(callback);
    // An empty std::function has no target, so it must add no name.
    walk.function(none);
    EXPECT_EQ(walk.seen, std::vector<std::string>{"callback"});
}

TEST(KeptWalkTest, AClearedWebServiceKeepsNoCallbackAndNoLink) {
    std::vector<Value> callbacks_given;
    WebCommService service(host("callback"), Value("client"),
                           [&](const std::string& sn, const Value& callback, const std::string&) {
                               callbacks_given.push_back(callback);
                               return host("link " + sn);
                           });
    service.initDeviceConn(Value("S1"));
    // Without this the callback's handle would have a second owner in the vector, and the walk
    // would not show it.
    callbacks_given.clear();  // the links' copies of the callback gone
    RecordingWalk walk;
    service.walkKept(walk);
    std::sort(walk.seen.begin(), walk.seen.end());
    EXPECT_EQ(walk.seen, (std::vector<std::string>{"callback", "link S1"}));

    KeptDrop drop;
    service.dropKept(drop);
    RecordingWalk after;
    service.walkKept(after);
    EXPECT_TRUE(after.seen.empty());
    EXPECT_TRUE(service.storedConn("S1").isNone());
    // The connecting function still runs after the drop, but it is now handed None in place of the
    // callback.
    service.initDeviceConn(Value("S2"));
    ASSERT_EQ(callbacks_given.size(), 1u);
    EXPECT_TRUE(callbacks_given[0].isNone());
}

}  // namespace
}  // namespace orv
