#pragma once

#include <string>
#include <string_view>

// Text of the serial device lines, handled as the host's bytes and str handle it.
namespace orv::serial_text {

// bytes.decode("utf-8").strip(): ValueError for bytes that are not well-formed UTF-8.
std::string decodeStripped(std::string_view raw);

// str.strip(): removes white space, as the host counts it, from both ends.
std::string strip(std::string_view text);

}  // namespace orv::serial_text
