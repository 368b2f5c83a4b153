#pragma once

#include <atomic>
#include <memory>

namespace orv {

// One process-wide replaceable service (the clock, the log sink): readers on any thread get
// the current one; storing nullptr puts the default back.
template <class Interface, class Default>
class ProcessSlot {
public:
    std::shared_ptr<Interface> load() const { return current().load(); }
    void store(std::shared_ptr<Interface> next) {
        current().store(next ? std::move(next) : fallback());
    }

private:
    static std::shared_ptr<Interface> fallback() {
        static std::shared_ptr<Interface> instance = std::make_shared<Default>();
        return instance;
    }
    static std::atomic<std::shared_ptr<Interface>>& current() {
        static std::atomic<std::shared_ptr<Interface>> slot{fallback()};
        return slot;
    }
};

}  // namespace orv
