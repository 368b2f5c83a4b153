#include "orv/links/block488.hpp"

#include "orv/base/errors.hpp"

namespace orv::block488 {

namespace {

constexpr std::size_t kMaxCountDigits = 9;

}  // namespace

std::string header(std::size_t size) {
    const std::string count = std::to_string(size);
    if (count.size() > kMaxCountDigits) {
        throw ValueError("a definite-length block holds at most 999999999 bytes, not " + count);
    }
    return "#" + std::to_string(count.size()) + count;
}

std::string block(std::string_view data) {
    std::string out = header(data.size());
    out.append(data);
    return out;
}

}  // namespace orv::block488
