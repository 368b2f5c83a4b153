#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "orv/base/enums.hpp"
#include "orv/base/ret_type.hpp"

// How the converter's command lines travel over its USB-SPI link. A frame is the word's
// identifier (16-bit little-endian) followed by the argument text in ASCII, zero-padded to
// kFramePayloadBytes; the link's read request then leaves the acknowledgement as much room
// for the reply. The reply is the acknowledgement's payload up to its first zero byte.
namespace orv::drivers::converter {

// The frame of a command line ("WORD" or "WORD argument", without line ending), or the
// refusal of a line that has no frame: an unknown word (ERROR_CMD), an argument longer
// than the payload or outside printable ASCII (ERROR_CMD_PARAM).
std::variant<std::string, RetType> commandFrame(std::string_view line);

// The link's reply to a frame as the driver reads replies: the payload's text, or for
// RSP_INT its decimal integer. A failed exchange comes back unchanged; a payload that is no
// ASCII text, or no integer where one is expected, gives ERROR_SEND_CMD.
RetType frameReply(RetType reply, RspType rsp);

}  // namespace orv::drivers::converter
