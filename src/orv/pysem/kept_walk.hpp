#pragma once

#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

#include "orv/pysem/keeps_host_objects.hpp"
#include "orv/pysem/value.hpp"

namespace orv {

// Shows a host's garbage collector the host objects a core object keeps (a callback, a link,
// an entry, an object behind a handle inside a value), so that a reference cycle through the
// core is seen as the host sees one through its own objects. The core walks what it holds; the
// host says what each thing reached is.
//
// What is reached through a shared pointer counts only while the walked object is the one
// owner of that pointer's target: a part another owner shares is that owner's as much as this
// one's, and counting it for both would show the collector more references than there are.
class KeptWalk {
public:
    virtual ~KeptWalk() = default;

    // The handles inside `v`, through its lists, tuples and dicts.
    void value(const Value& v);
    void dict(const Dict& d);
    void values(const ValueList& items);
    // `extra`: copies of the pointer the caller made itself to read it (an accessor's answer).
    template <class H>
    void handle(const std::shared_ptr<H>& h, long extra = 0) {
        // Counted before the conversion to a handle pointer, which is a copy.
        if (h && h.use_count() - extra == 1) heldAlone(h);
    }
    template <class T>
    void part(const std::shared_ptr<T>& p, long extra = 0) {
        if (!p) return;
        const long owners = p.use_count() - extra;  // before the copy made for the call
        shared(p, owners, keeperOf(p.get()));
    }
    // A part read through a copy of its pointer (an accessor's answer), counted without that
    // copy. The walker keeps the copy past the host's traversal: a concurrent swap may leave
    // it the part's last owner, and a part let go of inside the traversal could free a host
    // object there.
    template <class T>
    void copiedPart(std::shared_ptr<T> copy) {
        part(copy, 1);
        keepCopy(std::move(copy));
    }
    // A part held by value or by a unique pointer.
    void member(const KeepsHostObjects& part) { part.walkKept(*this); }
    template <class Sig>
    void function(const std::function<Sig>& f) {
        if (f) hostFunction(f.target_type(), &f);
    }
    void shared(std::shared_ptr<const void> p, long owners, const KeepsHostObjects* keeper);

private:
    void heldAlone(std::shared_ptr<ObjectHandle> h);
    void walkPending(std::vector<const Value*>& pending);

protected:
    // A handle held alone that is the host's own object.
    virtual void hostHandle(const std::shared_ptr<ObjectHandle>& h) = 0;
    // True when whoever owns `p` keeps an object of the host alive (the part is the C++ side
    // of that object): the host counts that object, and the part is not walked further.
    virtual bool hostOwned(const std::shared_ptr<const void>& p) = 0;
    // The function object inside a std::function, of type `target`.
    virtual void hostFunction(const std::type_info& target, const void* function) = 0;
    // A copy copiedPart made, to be let go of after the traversal; by default with the walk.
    virtual void keepCopy(std::shared_ptr<const void> copy) { copies_.push_back(std::move(copy)); }

private:
    std::vector<std::shared_ptr<const void>> copies_;
};

}  // namespace orv
