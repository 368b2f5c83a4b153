#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace orv {

// A process-wide object that is never destroyed, made when the library is loaded: `const
// Lasting<T> name{args...};` at namespace scope. One a function makes on its first use is an
// OnFirstUse<T> (fork/on_first_use.hpp), which a fork never catches half made.
//
// A process may end while threads are anywhere inside the library: a script's daemon thread
// in a link's wait or a transfer, a C++ host leaving main() with a worker running. The exit
// runs the destructors of statics while those threads go on, so whatever they can reach
// (the stop check, the clock, loggers and the log writer, registries, constant tables)
// must outlive them. Work a user sees that a destructor used to do (writing out a log file)
// belongs in the host's own exit steps, which run before the threads are left on their own.
template <class T>
class Lasting {
public:
    template <class... Args>
    explicit Lasting(Args&&... args) {
        if constexpr (std::is_constructible_v<T, Args&&...>) {
            ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
        } else {
            ::new (static_cast<void*>(storage_)) T{std::forward<Args>(args)...};
        }
    }
    Lasting(const Lasting&) = delete;
    Lasting& operator=(const Lasting&) = delete;

    T& operator*() { return *get(); }
    const T& operator*() const { return *get(); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }
    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
    const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace orv
