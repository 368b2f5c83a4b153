#pragma once

namespace orv {

// Puts a variable back to the value it had when the scope began, however the scope ends: a
// link's pointer to the exchange under way, set for a nested one.
template <class T>
class RestoreOnExit {
public:
    explicit RestoreOnExit(T& variable) : variable_(variable), kept_(variable) {}
    ~RestoreOnExit() { variable_ = kept_; }
    RestoreOnExit(const RestoreOnExit&) = delete;
    RestoreOnExit& operator=(const RestoreOnExit&) = delete;

private:
    T& variable_;
    T kept_;
};

}  // namespace orv
