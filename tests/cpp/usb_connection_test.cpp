// The USB-SPI link over a scripted bridge: transactions, retries, failures and life cycle.
#include "orv/links/usb_connection.hpp"

#include <gtest/gtest.h>

#include "orv/base/clock.hpp"
#include "orv/log/log.hpp"
#include "support/fake_spi_bridge.hpp"

namespace orv {
namespace {

using std::string_literals::operator""s;
using testing::ack;
using testing::FakeSpiBridge;
using testing::readAck;

// The link runs here over a fake bridge that records each transfer and plays back scripted
// replies, one per transfer. Loader, log sink and clock are settings of the whole process: the
// fixture installs its own before each test and clears them afterwards. A command normally takes
// two phases, a write that must be acknowledged and a read that fetches the answer, and the tests
// follow both through the transfers, the pauses and the log. When the script runs out, the bridge
// gives good answers by itself, so tests need to script only the replies that matter.
const std::string kWrongAck =
    "Wrong ACK, please check USB connection and your device is powered on.";

class UsbLink : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda holds its own reference, so the link opens the very bridge whose records the
        // test reads.
        spi::setLoader([b = bridge] { return b; });
        log::setSink(sink);
        setClock(manual);
    }
    // Without this, later tests would reach the bridge, sink and clock of a finished one.
    void TearDown() override {
        spi::setLoader(nullptr);
        log::setSink(nullptr);
        setClock(nullptr);
    }

    // An initialised link whose set-up traffic is forgotten.
    std::unique_ptr<UsbConnection> openLink(const std::string& sn = "A1B2-4410") {
        auto link = std::make_unique<UsbConnection>(Value(sn));
        EXPECT_TRUE(link->initConnection());
        // Opening sends a transfer and logs messages. Forgetting them lets a test compare complete
        // lists that hold only its own traffic.
        bridge->transfers.clear();
        sink->clear();
        manual->clearSleeps();
        return link;
    }

    // Picks one exact level, oldest first; messages of higher levels are not included.
    std::vector<std::string> messages(int level) const {
        std::vector<std::string> out;
        for (const auto& e : sink->entries())
            if (e.level == level) out.push_back(e.message);
        return out;
    }

    std::shared_ptr<FakeSpiBridge> bridge = std::make_shared<FakeSpiBridge>();
    std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
    // Pauses are recorded here instead of being waited for, so time-outs can be checked to the
    // exact step.
    std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
};

TEST_F(UsbLink, InitOpensTheBridgeBySerialWithoutTheModuleSuffix) {
    UsbConnection link(Value("FT9X-4410"));
    // Availability has three states: None before a successful init, true while open, false after
    // closing.
    EXPECT_TRUE(link.getConnAvailable().isNone());
    ASSERT_TRUE(link.initConnection());
    EXPECT_EQ(bridge->opened, std::vector<std::string>{"FT9X"});
    EXPECT_EQ(bridge->setups, 1);
    // Init sends the bare read-request header once, to see that the module answers.
    EXPECT_EQ(bridge->transfers, std::vector<std::string>{"\x00\x2F"s});
    EXPECT_EQ(link.getConnAvailable(), Value(true));
    EXPECT_EQ(messages(log::INFO),
              (std::vector<std::string>{"initUSBConnection", "[SEQ_ORIGINAL  ](02): 0xF0 0xF0 "}));
    EXPECT_EQ(messages(log::DEBUG), std::vector<std::string>{"initUSBConnection for USB/SPI OK"});
    EXPECT_TRUE(manual->sleeps().empty());

    UsbConnection plain(Value("FT9X"));
    EXPECT_EQ(plain.usbSerial(), "FT9X");
    // The suffix is cut wherever it occurs, not just at the end: A-4410-4410B loses it twice and
    // leaves AB.
    EXPECT_EQ(UsbConnection(Value("A-4410-4410B")).usbSerial(), "AB");
    // A serial that is not text fails in the constructor already.
    EXPECT_THROW(UsbConnection(Value(12)), AttributeError);
}

TEST_F(UsbLink, WithoutTheLibraryInitFailsAndCommandsAreRefused) {
    // Undoes the loader from SetUp, so the library can't be found.
    spi::setLoader(nullptr);
    UsbConnection link(Value("A1-4410"));
    // The constructor reports the missing library but does not throw; init then fails with a
    // message of its own that pins the package version.
    ASSERT_EQ(messages(log::ERROR).size(), 1u);
    EXPECT_EQ(messages(log::ERROR)[0],
              "[Import_Exception] USB scan failed due to FT4222 module not found!\r\nPlease "
              "pip install ft4222");
    EXPECT_FALSE(sink->entries().back().failure.empty());
    sink->clear();
    EXPECT_FALSE(link.initConnection());
    EXPECT_EQ(messages(log::ERROR),
              std::vector<std::string>{"[Import_Exception] USB scan failed due to FT4222 module "
                                       "not found!\r\nPlease pip install ft4222==1.8.1"});
    RetType ret = link.sendCmd(Value::bytes("\x01\x00"s));
    // This code belongs to a link that was never initialised. One that was opened and closed again
    // fails with ERROR_SEND_CMD instead.
    EXPECT_EQ(ret.code, RetCode::ERROR_COMM_NOT_INIT);
    EXPECT_EQ(ret.msg, "USB connection not ready, please check USB status");
    EXPECT_TRUE(bridge->transfers.empty());
    EXPECT_TRUE(link.getConnAvailable().isNone());
}

TEST_F(UsbLink, HeaderOnlyCommandWritesItsHeaderAndReadsTheReply) {
    auto link = openLink();
    // One reply for the write and one for the read. The command id has its low byte first, so the
    // bytes 01 10 are 0x1001.
    bridge->replies = {{ack(0xF0F0)}, {readAck(0x1001, 0, "\x12\x34"s)}};
    RetType ret = link->sendCmd(Value::bytes("\x01\x10\xAA\xBB"s));
    EXPECT_EQ(ret.code, RetCode::OK);
    EXPECT_FALSE(ret.msg);
    EXPECT_EQ(ret.data, Value::list({0x12, 0x34}));
    // Only the two header bytes are written; AA BB stay behind but still set the length of the
    // read. Six bytes of the answer come before the data (acknowledgement, command id, two status
    // bytes), so two bytes of data make a request of 8.
    EXPECT_EQ(bridge->transfers,
              (std::vector<std::string>{"\x01\x10"s, "\x00\x2F\x00\x00\x00\x00\x00\x00"s}));
    // One pause for each transfer, 0.01 s unless the caller gives another.
    EXPECT_EQ(manual->sleeps(), (std::vector<double>{0.01, 0.01}));
    EXPECT_EQ(messages(log::INFO), (std::vector<std::string>{
                                       "[SEQ_ORIGINAL  ](04): 0x01 0x10 0xAA 0xBB ",
                                       "[SEQ_WRITE_SEND](02): 0x1001 []",
                                       "[SEQ_WRITE_ACK ](02): 0xF0F0 []",
                                       "[SEQ_READ_SEND ](08): 0x2F00 [00 00 00 00 00 00]",
                                       "[SEQ_READ_ACK  ](08): 0xF0F0 0x1001 0x00 0x00 [12 34]",
                                   }));
}

TEST_F(UsbLink, WriteOnlyCommandEndsAfterAGoodWriteAck) {
    auto link = openLink();
    // SPI sends and receives at the same time, so the reply to a 4-byte write has 4 bytes: the
    // acknowledgement and two of filler.
    bridge->replies = {{ack(0xF0F0, "\x00\x00"s)}};
    RetType ret = link->sendCmd(Value::bytes("\x50\x00\xAA\xBB"s), RspType::RSP_STRING, 0.2);
    EXPECT_EQ(ret.code, RetCode::OK);
    EXPECT_TRUE(ret.data.isNone());
    // This command is written whole, payload included, and no read follows, hence the None in the
    // data.
    EXPECT_EQ(bridge->transfers, std::vector<std::string>{"\x50\x00\xAA\xBB"s});
    EXPECT_EQ(manual->sleeps(), std::vector<double>{0.2});
}

// A busy module answers without its header and ignores the write: the link polls with the
// bare read-request header and writes again once the module acknowledges.
TEST_F(UsbLink, AWriteNotAcknowledgedIsWrittenAgainOnceTheModuleIsReady) {
    // One command of each kind: the first is followed by a read, the second is write-only.
    for (const std::string& cmd : {"\x02\x00\x05"s, "\x50\x00\xAA\xBB"s}) {
        SCOPED_TRACE(cmd.size());
        auto link = openLink();
        // Busy at the write, busy at the first poll, ready at the second. The repeated write and
        // the read are past the script.
        bridge->replies = {
            {ack(0x0000, std::string(cmd.size() - 2, '\0'))}, {ack(0x0000)}, {ack(0xF0F0)}};
        RetType ret = link->sendCmd(Value::bytes(cmd));
        EXPECT_EQ(ret.code, RetCode::OK);
        // The command has to go out again in full after the polls, because the busy module ignored
        // the first write.
        std::vector<std::string> expected{cmd, "\x00\x2F"s, "\x00\x2F"s, cmd};
        if (spi::header(cmd) != spi::kWriteOnlyCommand)
            expected.push_back(spi::readRequest(cmd.size()));
        EXPECT_EQ(bridge->transfers, expected);
        EXPECT_TRUE(messages(log::ERROR).empty());
        // The two pauses of 0.01 s on the manual clock make the 0.020 s.
        EXPECT_EQ(messages(log::INFO).at(3), "USB module busy, ready after 0.020 s");
    }
}

// Every phase waits at most the link's time-out for the module, counted from its start. The
// failure says whether the module was busy (it answers zeros) or gave no acknowledgement at all.
TEST_F(UsbLink, AModuleBusyPastTheTimeOutFailsTheCommand) {
    const struct {
        std::int64_t header;
        std::string message;
    } cases[] = {
        {0x0000,
         "USB module still busy after 0.25 s: the command was taken but not answered, its "
         "setting may be applied later; please read the state again"},
        {0xFFFF, std::string(kWrongAck)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        auto link = openLink();
        link->setConnTimeout(Value(0.25));
        bridge->replies = {{ack(0xF0F0)}};
        // Far more replies than the link can use, so it is the time-out that ends the polling and
        // not the end of the script.
        for (int i = 0; i < 100; ++i) bridge->replies.push_back({readAck(0x1001, 0, "", c.header)});
        RetType ret = link->sendCmd(Value::bytes("\x01\x10"s), Value(0.0625));
        EXPECT_EQ(ret.code, RetCode::ERROR_SEND_CMD);
        EXPECT_EQ(ret.msg, c.message);
        EXPECT_EQ(bridge->transfers.size(), 5u);  // the write, a read, three polls
        // The write takes one pause. The read phase counts anew and ends after four, 4 * 0.0625 =
        // 0.25 s. The step is a power of two, so the sum meets the limit exactly, without
        // rounding.
        EXPECT_EQ(manual->sleeps(), std::vector<double>(5, 0.0625));
        EXPECT_EQ(messages(log::ERROR), std::vector<std::string>{c.message});
        EXPECT_THROW(link->setConnTimeout(Value(-1)), ValueError);
    }
}

TEST_F(UsbLink, AnswerToAnotherCommandIsAskedAgain) {
    auto link = openLink();
    // The second reply carries the id of another command, 0x1002. The link logs that and reads
    // once more, and the third reply gives the data.
    bridge->replies = {
        {ack(0xF0F0)}, {readAck(0x1002, 0, "\x00\x00"s)}, {readAck(0x1001, 0, "\x00\x09"s)}};
    RetType ret = link->sendCmd(Value::bytes("\x01\x10\x00\x00"s));
    EXPECT_EQ(ret.code, RetCode::OK);
    EXPECT_EQ(ret.data, Value::list({0, 9}));
    EXPECT_EQ(messages(log::ERROR),
              std::vector<std::string>{
                  "cmd_id(0x1002) of READ ACK is NOT equal to previous WRITE SEND(0x1001)"});
}

// A return code from the device is a final answer, so there is no second read. It gives ERROR,
// whereas trouble on the way to the device gives ERROR_SEND_CMD.
TEST_F(UsbLink, DeviceErrorIsReturnedWithoutAnotherTry) {
    auto link = openLink();
    bridge->replies = {{ack(0xF0F0)}, {readAck(0x1001, 1, "")}};
    RetType ret = link->sendCmd(Value::bytes("\x01\x10"s));
    EXPECT_EQ(ret.code, RetCode::ERROR);
    EXPECT_EQ(ret.msg, "FW return error: 1:_SPIRet.SPI_RET_ERROR_PAYLOAD");
    EXPECT_EQ(bridge->transfers.size(), 2u);
}

struct FailureCase {
    const char* name;
    Value cmd;
    std::vector<FakeSpiBridge::Reply> replies;
    Value delay;
    std::string msg;
};

TEST_F(UsbLink, FailuresInsideATransactionEndTheCommand) {
    // The return code is byte 4 of the read answer, so an answer of four bytes ends just before
    // it. A reply marked true makes the transfer itself throw. The last two cases need no script,
    // as they fail on the arguments.
    const FailureCase cases[] = {
        {"unknown return code",
         Value::bytes("\x01\x10"s),
         {{ack(0xF0F0)}, {readAck(0x1001, 7, "")}},
         Value(0.01),
         "USB/SPI cmd exception: 7 is not a valid _SPIRet"},
        {"short read ack",
         Value::bytes("\x01\x10"s),
         {{ack(0xF0F0)}, {ack(0xF0F0, "\x01\x10"s)}},
         Value(0.01),
         "USB/SPI cmd exception: read acknowledgement of 4 bytes has no byte 4"},
        {"transfer fails",
         Value::bytes("\x01\x10"s),
         {{"", true}},
         Value(0.01),
         "USB/SPI cmd exception: FT4222 device error: transfer"},
        {"not a byte string",
         Value("\x01\x10"),
         {},
         Value(0.01),
         "USB/SPI cmd exception: expected a byte string, not 'str'"},
        {"negative pause",
         Value::bytes("\x01\x10"s),
         {},
         Value(-1),
         "USB/SPI cmd exception: sleep length must be non-negative"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = openLink();
        // Goes in after openLink, whose own transfer would otherwise use up the first reply.
        bridge->replies.assign(c.replies.begin(), c.replies.end());
        RetType ret = link->sendCmd(c.cmd, c.delay);
        EXPECT_EQ(ret.code, RetCode::ERROR_SEND_CMD);
        EXPECT_EQ(ret.msg, c.msg);
        std::vector<std::string> errors = messages(log::ERROR);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), c.msg);
        // The log entry also carries the failure behind the message, not just its text.
        EXPECT_FALSE(sink->entries().back().failure.empty());
        // The link keeps nothing of a failed command.
        bridge->replies.clear();
        EXPECT_EQ(link->sendCmd(Value::bytes("\x01\x10"s)).code, RetCode::OK);
    }
}

TEST_F(UsbLink, EmptyCommandSendsNothing) {
    auto link = openLink();
    RetType ret = link->sendCmd(Value::bytes(""));
    // An empty command counts as done, not as an error, and leaves no trace in the log.
    EXPECT_EQ(ret.code, RetCode::OK);
    EXPECT_TRUE(bridge->transfers.empty());
    EXPECT_TRUE(sink->entries().empty());
}

TEST_F(UsbLink, CloseDropsTheBridgeAndLaterCommandsFail) {
    auto link = openLink();
    EXPECT_EQ(bridge->liveDevices, 1);
    EXPECT_TRUE(link->closeConnection());
    EXPECT_EQ(bridge->liveDevices, 0);
    EXPECT_EQ(link->getConnAvailable(), Value(false));
    // Closing twice is allowed: it succeeds again and logs again, which gives the two messages
    // below.
    EXPECT_TRUE(link->closeConnection());
    EXPECT_EQ(messages(log::INFO), std::vector<std::string>(2, "closeUSBConn"));
    sink->clear();

    RetType ret = link->sendCmd(Value::bytes("\x01\x10\xAA"s));
    EXPECT_EQ(ret.code, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(ret.msg, "USB/SPI cmd exception: the USB bridge is not open");
    EXPECT_TRUE(bridge->transfers.empty());
    std::vector<std::string> info = messages(log::INFO);
    // The command is logged before the bridge is asked for, so the log shows a send that never
    // became a transfer.
    EXPECT_EQ(info, (std::vector<std::string>{"[SEQ_ORIGINAL  ](03): 0x01 0x10 0xAA ",
                                              "[SEQ_WRITE_SEND](02): 0x1001 []"}));

    // The link does not reopen by itself, but a new initConnection does.
    EXPECT_TRUE(link->initConnection());
    EXPECT_EQ(link->sendCmd(Value::bytes("\x01\x10"s)).code, RetCode::OK);
}

TEST_F(UsbLink, CloseBeforeInitChangesNothing) {
    UsbConnection link(Value("A1"));
    EXPECT_TRUE(link.closeConnection());
    EXPECT_TRUE(link.getConnAvailable().isNone());
    // Closing a link that was not opened still reports success. Its state stays None and does not
    // become false.
    EXPECT_EQ(messages(log::DEBUG),
              std::vector<std::string>{"USB connection not init, skip closing"});
    link.setConnTimeout(Value(5));
    EXPECT_TRUE(link.getConnAvailable().isNone());
}

TEST_F(UsbLink, FailedReopenKeepsTheDeviceOfTheEarlierInit) {
    auto link = openLink();
    // Takes effect on the next open only, as openLink already holds its device.
    bridge->failOpen = true;
    EXPECT_FALSE(link->initConnection());
    std::vector<std::string> errors = messages(log::ERROR);
    ASSERT_EQ(errors.size(), 1u);
    // The log names the serial without its suffix, A1B2 for A1B2-4410.
    EXPECT_EQ(errors[0], "USB exception while connecting to A1B2");
    // The earlier device must not be given up before the new one is open, or this failure would
    // leave the link with none.
    EXPECT_EQ(link->getConnAvailable(), Value(true));
    EXPECT_EQ(link->sendCmd(Value::bytes("\x01\x10"s)).code, RetCode::OK);

    // With no earlier device to keep, the same failure leaves the state at None.
    UsbConnection fresh(Value("C3"));
    EXPECT_FALSE(fresh.initConnection());
    EXPECT_TRUE(fresh.getConnAvailable().isNone());
}

TEST_F(UsbLink, InitialTransferFailureLeavesTheLinkUninitialised) {
    UsbConnection link(Value("A1"));
    // The bridge opens, but the first transfer fails.
    bridge->replies = {{"", true}};
    EXPECT_FALSE(link.initConnection());
    EXPECT_TRUE(link.getConnAvailable().isNone());
    // A device opened by a failed init must be released again, not kept by a link that reports
    // itself uninitialised.
    EXPECT_EQ(bridge->liveDevices, 0);
}

TEST_F(UsbLink, DestroyingAnOpenLinkReleasesTheBridge) {
    auto link = openLink();
    EXPECT_EQ(bridge->liveDevices, 1);
    // Destruction alone releases the device; unlike closeConnection it logs nothing.
    link.reset();
    EXPECT_EQ(bridge->liveDevices, 0);
    EXPECT_TRUE(sink->entries().empty());
}

}  // namespace
}  // namespace orv
