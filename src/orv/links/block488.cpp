/*
 * Puts binary data behind a length header and reads such a block back out of received bytes. parse
 * keeps no state between calls, so each call needs everything received since the "#", and the data
 * it returns is a view into the caller's buffer.
 */
#include "orv/links/block488.hpp"

#include "orv/pysem/errors.hpp"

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

Parsed parse(std::string_view received, std::string_view trailer) {
    using State = Parsed::State;
    if (received.empty()) return {};
    if (received[0] != '#') return {State::Malformed, {}};
    if (received.size() < 2) return {};
    const char d = received[1];
    if (d < '1' || d > '9') return {State::Malformed, {}};
    const std::size_t digits = static_cast<std::size_t>(d - '0');
    if (received.size() < 2 + digits) return {};
    std::size_t count = 0;
    for (char c : received.substr(2, digits)) {
        if (c < '0' || c > '9') return {State::Malformed, {}};
        count = count * 10 + static_cast<std::size_t>(c - '0');
    }
    // For "#15hello" digits is 1 and count 5, so start is 3 and end is 8 plus the trailer's
    // length.
    const std::size_t start = 2 + digits;
    const std::size_t end = start + count + trailer.size();
    if (received.size() < end) return {};
    // Bytes beyond the trailer make the block malformed; they are not left for a next one.
    if (received.size() > end || received.substr(start + count) != trailer) {
        return {State::Malformed, {}};
    }
    return {State::Complete, received.substr(start, count)};
}

}  // namespace orv::block488
