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

// Reading a block that arrives in pieces: Incomplete until the header, the count's bytes and
// `trailer` are all there; Malformed as soon as the bytes cannot start such a block (a reader
// then stops waiting instead of running into its time-out).
struct Parsed {
    enum class State { Incomplete, Malformed, Complete };
    State state = State::Incomplete;
    std::string_view data;  // the block's bytes, when Complete
};
Parsed parse(std::string_view received, std::string_view trailer);

}  // namespace orv::block488
