#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "orv/base/ret_type.hpp"

// Small helpers several test files script links and transfers with.
namespace orv::testing {

// What a link answers when the peer replied with `data`.
inline RetType reply(Value data) { return RetType(RetCode::OK, std::nullopt, std::move(data)); }
inline RetType integer(std::int64_t n) { return reply(Value(n)); }

// `size` bytes that repeat only every 251, so a block moved or dropped shows.
inline std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 7 % 251);
    return out;
}

}  // namespace orv::testing
