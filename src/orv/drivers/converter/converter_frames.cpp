/*
 * Translates between command lines and USB frames. commandFrame packs a line into a fixed-size
 * frame on the way out, and frameReply unpacks the link's answer on the way back. Bad input is
 * reported through RetType codes, and the integer parse's exceptions are turned into one as well.
 */
#include "orv/drivers/converter/converter_frames.hpp"

#include <optional>

#include "orv/drivers/converter/converter_commands.hpp"
#include "orv/drivers/converter/converter_limits.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::converter {

namespace {

bool printableAscii(std::string_view text) {
    for (unsigned char c : text) {
        // Control characters, line ends, zero bytes and everything from 0x80 up fail. A zero byte
        // inside an argument would be indistinguishable from the padding.
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

RetType refused(RetCode code, std::string message) { return RetType(code, std::move(message)); }

// The payload bytes of a link reply: a list of byte values, or bytes from a host link.
std::optional<std::string> payloadBytes(const Value& data) {
    if (data.isBytes()) return data.asBytes();
    if (!data.isList()) return std::nullopt;
    std::string bytes;
    for (const Value& b : data.items()) {
        // One element outside 0..255 rejects the whole payload; the cast below would otherwise
        // silently cut it to a byte.
        if (!b.isInt() || b.asInt() < 0 || b.asInt() > 0xFF) return std::nullopt;
        bytes.push_back(static_cast<char>(b.asInt()));
    }
    return bytes;
}

RetType sendFailure(std::string message) {
    return RetType(RetCode::ERROR_SEND_CMD, std::move(message));
}

}  // namespace

std::variant<std::string, RetType> commandFrame(std::string_view line) {
    // Only the first blank separates, so later blanks stay in the argument. Without a blank, find
    // gives npos and the word is the whole line.
    const std::size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    const std::string_view arg =
        blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    const std::optional<std::uint16_t> id = frameId(word);
    if (!id) {
        return refused(RetCode::ERROR_CMD, "No USB frame for command: " + pysem::strRepr(word));
    }
    // The length must be checked before the padding below, where the unsigned subtraction would
    // wrap around for a longer argument.
    if (arg.size() > kFramePayloadBytes || !printableAscii(arg)) {
        return refused(RetCode::ERROR_CMD_PARAM,
                       "USB command argument must be printable ASCII of at most 32 bytes: " +
                           pysem::strRepr(arg));
    }
    std::string frame;
    // Low byte first: 0x0204 is sent as 04 02. With the padding a frame is always 34 bytes.
    frame.push_back(static_cast<char>(*id & 0xFF));
    frame.push_back(static_cast<char>(*id >> 8));
    frame.append(arg);
    frame.append(kFramePayloadBytes - arg.size(), '\0');
    return frame;
}

RetType frameReply(RetType reply, RspType rsp) {
    if (!reply.ok()) return reply;
    std::optional<std::string> payload = payloadBytes(reply.data);
    if (!payload) return sendFailure("USB reply carries no payload: " + pysem::repr(reply.data));
    // A payload with no zero byte is taken whole, as find then gives npos. Cutting before the
    // ASCII check keeps bytes after the terminator from failing it.
    std::string text = payload->substr(0, payload->find('\0'));
    if (!printableAscii(text)) {
        return sendFailure("USB reply is not ASCII text: " + pysem::bytesRepr(text));
    }
    if (rsp != RspType::RSP_INT) {
        reply.data = Value(std::move(text));
        return reply;
    }
    try {
        reply.data = pysem::wholeParseInt(text);
    } catch (const std::exception&) {
        return sendFailure("USB reply is not an integer: " + pysem::strRepr(text));
    }
    return reply;
}

}  // namespace orv::drivers::converter
