/*
 * Builds the frames of the SPI protocol and takes acknowledgements apart. writeFrame() and
 * readRequest() make the bytes for the two phases of a command. Bytes to be traced pass through
 * dumpFrame(), which parses and logs them and returns a record; checkReadback() then judges such a
 * record, not the raw bytes. The functions keep no state between calls.
 */
#include "orv/links/spi_frames.hpp"

#include <fmt/format.h>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"

namespace orv::spi {

namespace {

// Offsets of a read acknowledgement.
constexpr std::size_t kCmdIdAt = 2;
constexpr std::size_t kRetCodeAt = 4;
constexpr std::size_t kReservedAt = 5;
constexpr std::size_t kReadAckPayloadAt = 6;
constexpr std::size_t kPayloadAt = 2;

// Unlike header() and littleEndian16(), which make do with missing bytes, this throws: a return
// code read as 0 by default would pass for SPI_RET_OK.
std::int64_t byteAt(std::string_view bytes, std::size_t i) {
    if (i >= bytes.size()) {
        throw IndexError(
            fmt::format("read acknowledgement of {} bytes has no byte {}", bytes.size(), i));
    }
    return static_cast<unsigned char>(bytes[i]);
}

std::int64_t littleEndian16(std::string_view bytes, std::size_t at) {
    return at < bytes.size() ? header(bytes.substr(at)) : 0;
}

Value byteList(std::string_view bytes) {
    ValueList out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) out.emplace_back(static_cast<std::int64_t>(b));
    return Value(std::move(out));
}

// "0xAA 0xBB ": every byte, each followed by a blank.
std::string rawText(std::string_view bytes) {
    std::string s;
    for (unsigned char b : bytes) s += fmt::format("0x{:02X} ", b);
    return s;
}

// The bracket is left open and a blank trails; parseFrame() strips that blank and closes the
// bracket.
std::string payloadText(std::string_view payload) {
    std::string s = "[";
    for (unsigned char b : payload) s += fmt::format("{:02X} ", b);
    return s;
}

SpiRet spiRetOf(const Value& code) {
    std::int64_t v = code.asInt();
    // Checked before the cast, so that a code such as 4, which has no enumerator, never becomes a
    // SpiRet.
    if (!EnumTraits<SpiRet>::type().hasValue(v)) {
        throw ValueError(fmt::format("{} is not a valid _SPIRet", pysem::repr(code)));
    }
    return static_cast<SpiRet>(v);
}

// The caller sets the code in ret beforehand. Logging comes before the move, which leaves the
// message unspecified.
RetType failed(const log::Logger& logger, RetType ret, std::string message) {
    logger.error("{}", message);
    ret.msg = std::move(message);
    return ret;
}

}  // namespace

// Bytes 50 00 give 0x0050, and so does 50 alone. An empty frame gives 0, the same number as
// kBusyHeader.
std::int64_t header(std::string_view frame) {
    std::int64_t h = 0;
    if (!frame.empty()) h = static_cast<unsigned char>(frame[0]);
    if (frame.size() > 1) h |= static_cast<std::int64_t>(static_cast<unsigned char>(frame[1])) << 8;
    return h;
}

std::string writeFrame(std::string_view cmd) {
    // Bytes 05 10 read as 0x1005, which has the bit set, so just those two go out.
    if (header(cmd) & kHeaderOnlyBit) return std::string(cmd.substr(0, 2));
    return std::string(cmd);
}

std::string readRequest(std::size_t cmdLength) {
    std::string req(kReadRequestHeader);
    // A 6-byte command carries 4 payload bytes. Its request is 2 + 8 = 10 bytes long, and the
    // transfer reads as many: 6 before the reply and 4 of reply.
    req.append(cmdLength + 2, '\0');
    return req;
}

ParsedFrame parseFrame(std::string_view bytes, SpiTracSeq seq) {
    ParsedFrame out;
    if (seq == SpiTracSeq::SEQ_ORIGINAL) {
        out.text = rawText(bytes);
        return out;
    }
    std::int64_t h = header(bytes);
    out.record.set("header", h);
    std::string s = fmt::format("0x{:04X} ", h);
    std::size_t payloadAt = kPayloadAt;
    if (seq == SpiTracSeq::SEQ_READ_ACK) {
        std::int64_t cmdId = littleEndian16(bytes, kCmdIdAt);
        std::int64_t retCode = byteAt(bytes, kRetCodeAt);
        std::int64_t reserved = byteAt(bytes, kReservedAt);
        s += fmt::format("0x{:04X} 0x{:02X} 0x{:02X} ", cmdId, retCode, reserved);
        out.record.set("cmd_id", cmdId);
        out.record.set("ret_code", retCode);
        out.record.set("reserved", reserved);
        payloadAt = kReadAckPayloadAt;
    }
    // A frame that ends at or before the payload offset gives an empty payload, since substr()
    // would throw for an offset past the end.
    std::string_view payload = bytes.size() > payloadAt ? bytes.substr(payloadAt) : "";
    // A write acknowledgement F0 F0 01 02 becomes "0xF0F0 [01 02]"; without a payload it is
    // "0xF0F0 []".
    out.text = pysem::strip(s + payloadText(payload)) + "]";
    out.record.set("payload", byteList(payload));
    return out;
}

std::string traceLine(SpiTracSeq seq, std::size_t byteCount, std::string_view text) {
    // SEQ_WRITE_SEND, the longest step name, fills the 14 columns exactly, so the lines align for
    // counts below 100.
    return fmt::format("[{:<14}]({:02d}): {}", enumName(seq), byteCount, text);
}

Dict dumpFrame(const log::Logger& logger, std::string_view bytes, SpiTracSeq seq) {
    ParsedFrame parsed = parseFrame(bytes, seq);
    logger.info("{}", traceLine(seq, bytes.size(), parsed.text));
    return std::move(parsed.record);
}

std::string notAcknowledged(std::int64_t header, bool taken, double seconds) {
    if (header != kBusyHeader) return std::string(kWrongAck);
    return fmt::format("USB module still busy after {} s: {}", pysem::floatRepr(seconds),
                       taken ? "the command was taken but not answered, its setting may be "
                               "applied later; please read the state again"
                             : "the command was not taken; please send it again later");
}

RetType checkReadback(const log::Logger& logger, const Dict& record, const Value& cmdId) {
    // This code serves the header and identifier failures; it changes to ERROR only once the
    // device's own return code is the reason.
    RetType ret(RetCode::ERROR_SEND_CMD, std::string());
    if (record.at("header") != Value(kAckHeader)) {
        return failed(logger, ret, std::string(kWrongAck));
    }
    // Pass None for a write acknowledgement, whose record has no "cmd_id".
    if (!cmdId.isNone()) {
        const Value& answered = record.at("cmd_id");
        if (answered != cmdId) {
            return failed(logger, ret,
                          "cmd_id(0x" + pysem::percentFormat("%04X", answered) +
                              ") of READ ACK is NOT equal to previous WRITE SEND(0x" +
                              pysem::percentFormat("%04X", cmdId) + ")");
        }
    }
    const Value* code = record.find("ret_code");
    // Without a return code, as in a write acknowledgement, the right header is success enough.
    if (!code) return RetType();
    SpiRet spiRet = spiRetOf(*code);
    if (spiRet == SpiRet::SPI_RET_OK) return RetType();
    ret.code = RetCode::ERROR;
    return failed(logger, ret,
                  fmt::format("FW return error: {}:_SPIRet.{}", static_cast<std::int64_t>(spiRet),
                              enumName(spiRet)));
}

}  // namespace orv::spi
