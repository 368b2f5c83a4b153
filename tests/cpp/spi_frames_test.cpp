// Frames of the converter module's SPI transactions: building, trace text, records, checks.
#include "orv/links/spi_frames.hpp"

#include <gtest/gtest.h>

#include "orv/log/log.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv {
namespace {

using std::string_literals::operator""s;

// One row of the trace test: the raw bytes given to dumpFrame under seq, and the exact message it
// must log.
struct TraceCase {
    SpiTracSeq seq;
    std::string bytes;
    std::string line;
};

// Step names are padded to 14 characters and the byte count to two digits. Headers and identifiers
// are little-endian words, so 50 00 shows as 0x0050, while SEQ_ORIGINAL lists its bytes one by one
// in frame order.
TEST(SpiFrames, TraceLinesShowEachStepInItsOwnLayout) {
    // The s suffix keeps zero bytes: built from a plain literal, the string would end at the first
    // one, and 50 00 AA BB would shrink to one byte.
    const TraceCase cases[] = {
        {SpiTracSeq::SEQ_ORIGINAL, "\x01\x10\xAA\xBB"s,
         "[SEQ_ORIGINAL  ](04): 0x01 0x10 0xAA 0xBB "},
        {SpiTracSeq::SEQ_WRITE_SEND, "\x50\x00\xAA\xBB"s, "[SEQ_WRITE_SEND](04): 0x0050 [AA BB]"},
        {SpiTracSeq::SEQ_READ_ACK, "\xF0\xF0\x01\x10\x00\x00\x12\x34"s,
         "[SEQ_READ_ACK  ](08): 0xF0F0 0x1001 0x00 0x00 [12 34]"},
        {SpiTracSeq::SEQ_WRITE_ACK, "\xF0\xF0"s, "[SEQ_WRITE_ACK ](02): 0xF0F0 []"},
        {SpiTracSeq::SEQ_READ_SEND, "\x00\x2F\x00\x00"s, "[SEQ_READ_SEND ](04): 0x2F00 [00 00]"},
        // A one-byte frame has a one-byte header and no payload.
        {SpiTracSeq::SEQ_WRITE_SEND, "\x07"s, "[SEQ_WRITE_SEND](01): 0x0007 []"},
        {SpiTracSeq::SEQ_ORIGINAL, "", "[SEQ_ORIGINAL  ](00): "},
    };
    for (const auto& c : cases) {
        auto sink = std::make_shared<log::MemorySink>();
        log::setSink(sink);
        spi::dumpFrame(log::Logger("Comm"), c.bytes, c.seq);
        // Uninstalled before the checks, because a failing ASSERT leaves the test at once and
        // would otherwise leave this sink in place.
        log::setSink(nullptr);
        ASSERT_EQ(sink->entries().size(), 1u);
        EXPECT_EQ(sink->entries()[0].message, c.line);
        EXPECT_EQ(sink->entries()[0].level, log::INFO);
    }
}

TEST(SpiFrames, RecordsHoldTheFieldsOfTheirStep) {
    // Bytes 02 10 form the identifier 0x1002, or 4098; then come return code 3, reserved byte 9
    // and payload AB, or 171. Comparing the repr also pins the order of the keys.
    Dict read = spi::parseFrame("\xF0\xF0\x02\x10\x03\x09\xAB"s, SpiTracSeq::SEQ_READ_ACK).record;
    EXPECT_EQ(pysem::repr(Value(read)),
              "{'header': 61680, 'cmd_id': 4098, 'ret_code': 3, 'reserved': 9, 'payload': [171]}");
    // A write acknowledgement has no identifier or return code: whatever follows the two header
    // bytes is payload.
    Dict write = spi::parseFrame("\xF0\xF0\x01"s, SpiTracSeq::SEQ_WRITE_ACK).record;
    EXPECT_EQ(pysem::repr(Value(write)), "{'header': 61680, 'payload': [1]}");
    EXPECT_TRUE(spi::parseFrame("\x01\x02"s, SpiTracSeq::SEQ_ORIGINAL).record.empty());
}

// Offsets 4 and 5 hold the return code and the reserved byte, so six bytes are the shortest read
// acknowledgement accepted, with an empty payload.
TEST(SpiFrames, ReadAckWithoutReturnCodeOrReservedByteIsRefused) {
    EXPECT_THROW(spi::parseFrame("\xF0\xF0\x01\x10"s, SpiTracSeq::SEQ_READ_ACK), IndexError);
    EXPECT_THROW(spi::parseFrame("\xF0\xF0\x01\x10\x00"s, SpiTracSeq::SEQ_READ_ACK), IndexError);
    EXPECT_NO_THROW(spi::parseFrame("\xF0\xF0\x01\x10\x00\x00"s, SpiTracSeq::SEQ_READ_ACK));
}

TEST(SpiFrames, WriteFrameAndReadRequest) {
    EXPECT_EQ(spi::writeFrame("\x01\x10\xAA\xBB"s), "\x01\x10"s);  // bit 0x1000: header alone
    EXPECT_EQ(spi::writeFrame("\x50\x00\xAA\xBB"s), "\x50\x00\xAA\xBB"s);
    EXPECT_EQ(spi::writeFrame("\xFF\xEF\x01"s), "\xFF\xEF\x01"s);  // 0xEFFF lacks the bit
    // The request is the word 0x2F00, two zero bytes, then as many zero bytes as the argument
    // says: 4 + 4 = 8 bytes here.
    EXPECT_EQ(spi::readRequest(4), "\x00\x2F\x00\x00\x00\x00\x00\x00"s);
    EXPECT_EQ(spi::readRequest(0), "\x00\x2F\x00\x00"s);
    // Only the first two bytes count, low byte first; a missing byte reads as zero, so short input
    // does not throw.
    EXPECT_EQ(spi::header("\x34\x12\x00"s), 0x1234);
    EXPECT_EQ(spi::header("\x34"s), 0x34);
    EXPECT_EQ(spi::header(""), 0);
}

// One readback check: a None cmdId means no identifier is compared, and a msg of nullopt means
// success with nothing logged.
struct CheckCase {
    const char* name;
    Dict record;
    Value cmdId;
    RetCode code;
    std::optional<std::string> msg;
};

// A wrong header or identifier gives ERROR_SEND_CMD, whereas a nonzero return code from the device
// gives ERROR. The row with both header and identifier wrong pins the order, since it must report
// the header. The write acknowledgement row shows that a record without a return code passes.
TEST(SpiFrames, CheckReadbackTellsHeaderIdentifierAndReturnCode) {
    const std::string wrongAck =
        "Wrong ACK, please check USB connection and your device is powered on.";
    const CheckCase cases[] = {
        {"good write ack", Dict{{"header", 0xF0F0}, {"payload", ValueList{}}}, Value(), RetCode::OK,
         std::nullopt},
        {"wrong header", Dict{{"header", 0xF0F1}}, Value(0x1001), RetCode::ERROR_SEND_CMD,
         wrongAck},
        {"header checked before identifier", Dict{{"header", 0}, {"cmd_id", 5}}, Value(0x1001),
         RetCode::ERROR_SEND_CMD, wrongAck},
        {"other command answered", Dict{{"header", 0xF0F0}, {"cmd_id", 0x1002}, {"ret_code", 0}},
         Value(0x1001), RetCode::ERROR_SEND_CMD,
         "cmd_id(0x1002) of READ ACK is NOT equal to previous WRITE SEND(0x1001)"},
        {"identifier not asked for", Dict{{"header", 0xF0F0}, {"cmd_id", 0x1002}, {"ret_code", 0}},
         Value(), RetCode::OK, std::nullopt},
        {"small identifiers padded", Dict{{"header", 0xF0F0}, {"cmd_id", 0xA}, {"ret_code", 0}},
         Value(0x50), RetCode::ERROR_SEND_CMD,
         "cmd_id(0x000A) of READ ACK is NOT equal to previous WRITE SEND(0x0050)"},
        {"payload error", Dict{{"header", 0xF0F0}, {"cmd_id", 1}, {"ret_code", 1}}, Value(1),
         RetCode::ERROR, "FW return error: 1:_SPIRet.SPI_RET_ERROR_PAYLOAD"},
        {"operation error", Dict{{"header", 0xF0F0}, {"cmd_id", 1}, {"ret_code", 2}}, Value(1),
         RetCode::ERROR, "FW return error: 2:_SPIRet.SPI_RET_ERROR_OPERATION"},
        {"device error", Dict{{"header", 0xF0F0}, {"cmd_id", 1}, {"ret_code", 3}}, Value(1),
         RetCode::ERROR, "FW return error: 3:_SPIRet.SPI_RET_ERROR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sink per row, so the entry count below belongs to this row alone.
        auto sink = std::make_shared<log::MemorySink>();
        log::setSink(sink);
        RetType ret = spi::checkReadback(log::Logger("Comm"), c.record, c.cmdId);
        log::setSink(nullptr);
        EXPECT_EQ(ret.code, c.code);
        EXPECT_EQ(ret.msg, c.msg);
        EXPECT_TRUE(ret.data.isNone());
        if (c.msg) {
            // A refusal is logged once, with the same text that is returned to the caller.
            ASSERT_EQ(sink->entries().size(), 1u);
            EXPECT_EQ(sink->entries()[0].level, log::ERROR);
            EXPECT_EQ(sink->entries()[0].message, *c.msg);
        } else {
            EXPECT_TRUE(sink->entries().empty());
        }
    }
}

// The header and identifier match here, so the check gets as far as the return code; 7 names no
// device code and raises instead of becoming a RetType.
TEST(SpiFrames, ReturnCodeOutsideTheDeviceCodesIsNotAnAnswer) {
    Dict record{{"header", 0xF0F0}, {"cmd_id", 1}, {"ret_code", 7}};
    try {
        spi::checkReadback(log::Logger("Comm"), record, Value(1));
        FAIL() << "expected ValueError";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "7 is not a valid _SPIRet");
    }
    // A record without a header raises KeyError; the missing field is not treated as a wrong
    // header.
    EXPECT_THROW(spi::checkReadback(log::Logger("Comm"), Dict{{"payload", 1}}, Value()), KeyError);
}

}  // namespace
}  // namespace orv
