#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "orv/fork/after_fork.hpp"

namespace orv {

// A process-wide object made on its first use and never destroyed (see text/lasting.hpp for
// why never), where a function would hold a `static Lasting<T>`: `static constinit
// OnFirstUse<T> name{[] { return T(...); }};`, or without a maker for T's default. The
// object needs no guard of the compiler's, which a fork could catch half made: it is made by
// a SetUpOnce. `tools/core_statics.py` finds any function-local static that keeps a guard.
template <class T>
class OnFirstUse {
public:
    using Make = T (*)();
    constexpr OnFirstUse() requires std::is_default_constructible_v<T>
    = default;
    constexpr explicit OnFirstUse(Make make) : make_(make) {}
    OnFirstUse(const OnFirstUse&) = delete;
    OnFirstUse& operator=(const OnFirstUse&) = delete;

    T& operator*() { return *get(); }
    const T& operator*() const { return *get(); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }
    T* get() { return std::as_const(*this).made(); }
    const T* get() const { return made(); }

private:
    T* made() const {
        made_([this] {
            if constexpr (std::is_default_constructible_v<T>) {
                if (!make_) {
                    ::new (static_cast<void*>(storage_)) T();
                    return;
                }
            }
            ::new (static_cast<void*>(storage_)) T(make_());
        });
        return std::launder(reinterpret_cast<T*>(storage_));
    }

    Make make_ = nullptr;
    mutable SetUpOnce made_;
    alignas(T) mutable unsigned char storage_[sizeof(T)] = {};
};

}  // namespace orv
