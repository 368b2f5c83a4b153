#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orv/base/ret_type.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/enum_type.hpp"
#include "orv/pysem/value.hpp"

namespace orv {

// The steps of one SPI transaction; each names a traced byte string and how it is parsed.
#define ORV_SPI_TRAC_SEQ(X) \
    X(SEQ_ORIGINAL, 0)      \
    X(SEQ_WRITE_SEND, 1) X(SEQ_WRITE_ACK, 2) X(SEQ_READ_SEND, 3) X(SEQ_READ_ACK, 4)
ORV_DECLARE_ENUM_AS(SpiTracSeq, "_SPITracSeq", Enum, "orvcore.QEXCommService", ORV_SPI_TRAC_SEQ,
                    Default)

// The return-code byte of a read acknowledgement.
#define ORV_SPI_RET(X) \
    X(SPI_RET_OK, 0) X(SPI_RET_ERROR_PAYLOAD, 1) X(SPI_RET_ERROR_OPERATION, 2) X(SPI_RET_ERROR, 3)
ORV_DECLARE_ENUM_AS(SpiRet, "_SPIRet", Enum, "orvcore.QEXCommService", ORV_SPI_RET, Default)

// Frames of the converter module's SPI protocol. Multi-byte fields are 16-bit little-endian.
// A command frame is a header (the command identifier) and a payload; the device answers
// every transfer with an acknowledgement that starts with kAckHeader, and a read
// acknowledgement adds the answered identifier, a return code, a reserved byte and the reply.
namespace spi {

inline constexpr std::int64_t kAckHeader = 0xF0F0;
// Commands with this bit in their header send the header alone in the write phase.
inline constexpr std::int64_t kHeaderOnlyBit = 0x1000;
// The command that ends after its write phase.
inline constexpr std::int64_t kWriteOnlyCommand = 0x0050;
// First two bytes of a read request (0x2F00 little-endian).
inline constexpr std::string_view kReadRequestHeader{"\x00\x2F", 2};
// What an acknowledgement without its header means to the user.
inline constexpr std::string_view kWrongAck =
    "Wrong ACK, please check USB connection and your device is powered on.";
// The header a module answers with while it is busy (relocking, saving to flash): every byte
// zero. Any other header that is not kAckHeader is no module's answer (a bridge without a
// module reads its data line as it floats, 0xFFFF).
inline constexpr std::int64_t kBusyHeader = 0x0000;

// Why a command fails when the module still answers `header` (not kAckHeader) after waiting
// `seconds` for it: busy, with what became of the command (`taken`: the module acknowledged
// its write, so the setting may still be applied), or kWrongAck for any other header.
std::string notAcknowledged(std::int64_t header, bool taken, double seconds);

// Bytes 0-1 as a little-endian number, from the bytes present (a shorter frame gives a
// shorter number).
std::int64_t header(std::string_view frame);

// The whole command, or its header alone when the header asks for that.
std::string writeFrame(std::string_view cmd);

// The read-phase request for a command of `cmdLength` bytes: its header and cmdLength + 2
// zero bytes, so the acknowledgement can carry a reply as long as the command's payload.
std::string readRequest(std::size_t cmdLength);

// The frame record of a traced byte string and the text of its trace line. The record is
// empty for SEQ_ORIGINAL; otherwise it holds "header" and "payload", and for SEQ_READ_ACK
// also "cmd_id", "ret_code" and "reserved". IndexError when a read acknowledgement is too
// short to hold its return code and reserved byte.
struct ParsedFrame {
    Dict record;
    std::string text;
};
ParsedFrame parseFrame(std::string_view bytes, SpiTracSeq seq);

// "[STEP          ](NN): text": the step name in 14 columns and the byte count.
std::string traceLine(SpiTracSeq seq, std::size_t byteCount, std::string_view text);

// Parses `bytes`, logs its trace line at info level and returns the frame record.
Dict dumpFrame(const log::Logger& logger, std::string_view bytes, SpiTracSeq seq);

// Checks an acknowledgement record: its header, then (when `cmdId` is not None) the answered
// identifier, then the device's return code. Failures are logged at error level: wrong
// header or identifier give ERROR_SEND_CMD, a return code other than SPI_RET_OK gives ERROR.
// A return code outside _SPIRet is not an answer at all: ValueError.
RetType checkReadback(const log::Logger& logger, const Dict& record, const Value& cmdId);

}  // namespace spi

}  // namespace orv
