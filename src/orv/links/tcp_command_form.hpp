#pragma once

#include <string>
#include <string_view>

#include "orv/base/enums.hpp"
#include "orv/pysem/value.hpp"

// How a TCP link's command goes out and how it shows in messages. A command is text, or a
// byte string for RSP_LIST; anything else fails with the error Python would raise.
namespace orv::tcp_command {

// str() of the command, so a byte string reads b'...'.
std::string shown(const Value& cmd);

// The command with white space removed at its end (`both`: at both ends), as text.
std::string stripped(const Value& cmd, bool both);

// cmd.encode("utf-8"), with Python's errors for what is not text.
std::string_view encodedText(const Value& cmd);

// The bytes sent for the command: encoded text, or the byte string itself for RSP_LIST.
std::string_view payload(const Value& cmd, RspType rspType);

}  // namespace orv::tcp_command
