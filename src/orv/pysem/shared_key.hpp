#pragma once

#include <utility>

namespace orv {

class Value;
struct SharedKeyNode;  // the key and its count of holders, defined with Value

// A dict's key, held once by every dict that took it from the same place: a copy of a dict,
// or the keys made recently on one thread (see keyFor). Never changed once made; counted
// atomically, since a table shared read-only is copied from on any thread.
class SharedKey {
public:
    explicit SharedKey(Value key);
    SharedKey(const SharedKey& o) noexcept;
    SharedKey(SharedKey&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
    SharedKey& operator=(const SharedKey& o) noexcept;
    SharedKey& operator=(SharedKey&& o) noexcept {
        std::swap(node_, o.node_);
        return *this;
    }
    ~SharedKey();

    const Value& value() const;

private:
    SharedKeyNode* node_;
};

}  // namespace orv
