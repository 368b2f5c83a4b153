#pragma once

#include <memory>

namespace orv {

// A `T` kept between calls on one thread: taken while the holder lives and handed back when
// it goes, so that work done many times a second reuses its storage. A call made while the
// thread's one is taken (from a log handler, say) gets a fresh one. `Tag` tells apart the
// spares of different users of the same `T`.
template <class T, class Tag = T>
class ThreadSpare {
public:
    ThreadSpare() : held_(std::move(spare())) {
        if (!held_) held_ = std::make_unique<T>();
    }
    ~ThreadSpare() { spare() = std::move(held_); }
    ThreadSpare(const ThreadSpare&) = delete;
    ThreadSpare& operator=(const ThreadSpare&) = delete;
    T& operator*() { return *held_; }
    T* operator->() { return held_.get(); }

private:
    static std::unique_ptr<T>& spare() {
        thread_local std::unique_ptr<T> kept;
        return kept;
    }
    std::unique_ptr<T> held_;
};

}  // namespace orv
