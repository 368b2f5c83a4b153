#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// IEEE 488.2 definite-length arbitrary blocks: "#", one digit d, the byte count n in d decimal
// digits, then exactly n bytes. Instruments take binary data (patterns, FPGA images) in this
// form because the count lets the data hold any byte, line ends included.
namespace orv::block488 {

// The header "#<d><n>" of a block of `size` bytes. The standard allows at most nine count
// digits; a larger block cannot be written (ValueError).
std::string header(std::size_t size);

// The whole block: header, then `data` unchanged.
std::string block(std::string_view data);

}  // namespace orv::block488
