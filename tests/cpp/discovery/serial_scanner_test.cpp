// Serial-port discovery over scripted ports: filtering, the identification probe, failures.
#include "orv/discovery/serial_scanner.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "../links/fake_serial.hpp"
#include "../links/link_test_env.hpp"
#include "../support/scan_lines.hpp"

namespace orv {
namespace {

using testing::FakeSerialSystem;
using testing::scanLines;

// Runs a ComPortScanner against a scripted serial system and checks the returned list, the log
// records, the bytes written and the input left unread on a port. A test fills listing with ports
// and devices with their replies, calls scan(), then inspects the same fake, which it shares with
// the scanner through a pointer. Found detectors are compared as lines of serial number, device
// path and the reply's third field. Log records and sleeps are read from sink_ and clock_, which
// the LinkTest base supplies.
const char* const kCh340 = "USB VID:PID=1A86:7523 LOCATION=1-1.2:1.0";
// Carries a SER field between the id pair and the location, which kCh340 does not, so the port
// filter has to accept both shapes of hardware id.
const char* const kUno = "USB VID:PID=2341:0043 SER=7563331 LOCATION=1-1.3:1.0";

class SerialScan : public testing::LinkTest {
protected:
    // Lists the port and queues its replies in reading order. An empty string in the list plays a
    // read that returned nothing.
    void attach(const std::string& device, const char* hwid, std::vector<std::string> replies) {
        system->listing.push_back({device, "USB Serial", hwid});
        for (auto& r : replies) system->devices[device].lines.emplace_back(std::move(r));
    }

    // Must stay declared before scanner: members are initialised in declaration order, and scanner
    // is built from this pointer.
    std::shared_ptr<FakeSerialSystem> system = std::make_shared<FakeSerialSystem>();
    ComPortScanner scanner{system};
};

TEST_F(SerialScan, NoPortsGiveAnEmptySuccess) {
    RetType r = scanner.scan();
    EXPECT_TRUE(r.ok());
    // msg is optional, so this checks that no message was set, not that the text is empty.
    EXPECT_FALSE(r.msg);
    EXPECT_EQ(r.data, Value::list({}));
    ASSERT_EQ(sink_->entries().size(), 1u);
    EXPECT_EQ(sink_->entries()[0].message, "Scan ComPort");
}

TEST_F(SerialScan, OnlyKnownBridgesAreOpenedAndProbedWithDtrLow) {
    // Neither this port nor the FT232R one has an id pair the scanner opens. They still get a
    // debug line, but portsMade stays 0, so not even a port object is made for them.
    system->listing.push_back({"/dev/ttyS0", "n/a", "n/a"});
    system->listing.push_back({"/dev/ttyUSB1", "FT232R", "USB VID:PID=0403:6001 LOCATION=1-4"});
    attach("/dev/ttyUSB0", kCh340, {"PD-24010001,1.0.2,13\r\n"});
    RetType r = scanner.scan();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(scanLines(r), std::vector<std::string>{"PD-24010001,/dev/ttyUSB0,13"});
    EXPECT_EQ(system->devices["/dev/ttyS0"].portsMade, 0);
    EXPECT_EQ(system->devices["/dev/ttyUSB1"].portsMade, 0);
    const auto& dev = system->devices["/dev/ttyUSB0"];
    // One opening, with DTR already low at that moment. Boards such as the Uno restart when DTR is
    // asserted, so lowering it after the opening would come too late.
    EXPECT_EQ(dev.dtrAtOpen, std::vector<bool>{false});
    EXPECT_EQ(dev.writes, std::vector<std::string>{"IDN?\n"});
    EXPECT_EQ(dev.timeoutAtRead, std::vector<double>{0.5});
    EXPECT_EQ(dev.openNow, 0);
    // The order is sorted, not listed: ttyUSB1 was added before ttyUSB0 but is logged after it.
    // The close record between them shows that a port is released before the next one is looked
    // at.
    EXPECT_EQ(logged(log::DEBUG),
              (std::vector<std::string>{"/dev/ttyS0: n/a [n/a]",
                                        "/dev/ttyUSB0: USB Serial [" + std::string(kCh340) + "]",
                                        "Close ComPort",
                                        "/dev/ttyUSB1: FT232R [USB VID:PID=0403:6001 "
                                        "LOCATION=1-4]"}));
    // The number before the bracket is the attempt that succeeded, and the version is the reply's
    // second field with a v in front.
    EXPECT_EQ(
        logged(log::INFO),
        (std::vector<std::string>{"Scan ComPort", "1)Found PD: PD-24010001 with HW ver: v1.0.2"}));
}

TEST_F(SerialScan, DetectorAnsweringTheSecondQueryIsFoundOnAttemptTwo) {
    // The empty read uses up attempt one and logs retry:1. The query is then written again, which
    // gives two writes in total.
    attach("/dev/ttyACM0", kUno, {"", "PD-24010002,2.1,13\n"});
    RetType r = scanner.scan();
    EXPECT_EQ(scanLines(r), std::vector<std::string>{"PD-24010002,/dev/ttyACM0,13"});
    EXPECT_EQ(logged(log::WARNING), std::vector<std::string>{"retry:1"});
    EXPECT_EQ(logged(log::INFO).back(), "2)Found PD: PD-24010002 with HW ver: v2.1");
    EXPECT_EQ(system->devices["/dev/ttyACM0"].writes.size(), 2u);
}

// The detector's boot line, cut by the one-byte read at opening, costs a retry; the first
// query's answer is then read on attempt two and the second query's answer must not be left
// for the link that opens the port next.
TEST_F(SerialScan, AnswerOwedToARetriedQueryIsReadBeforeClosing) {
    attach("/dev/ttyUSB0", kCh340,
           {"D ready\r\n", "PD-24010001,1.0.2,-2\r\n", "PD-24010001,1.0.2,-2\r\n"});
    RetType r = scanner.scan();
    // The negative third field goes into the result line unchanged.
    EXPECT_EQ(scanLines(r), std::vector<std::string>{"PD-24010001,/dev/ttyUSB0,-2"});
    // Three lines were scripted: the boot fragment, the answer that was used and the surplus
    // answer. The last was drained before closing and leaves its trace in the debug record checked
    // next.
    EXPECT_TRUE(system->devices["/dev/ttyUSB0"].lines.empty());
    // Record 0 is the port's description. The late reply is logged as a bytes literal, so its CR
    // and LF appear as escapes.
    EXPECT_EQ(logged(log::DEBUG).at(1), "Discard late reply: b'PD-24010001,1.0.2,-2\\r\\n'");
}

// A detector that prints status lines costs attempts, but no second query while the first is
// still being answered: nothing is left behind for the link that opens the port next.
TEST_F(SerialScan, StatusLinesBeforeTheAnswerLeaveNothingBehind) {
    attach("/dev/ttyUSB0", kCh340, {});
    auto& dev = system->devices["/dev/ttyUSB0"];
    // Everything arrives in one burst, so later lines are already waiting when the first is
    // judged. The two status lines take attempts one and two, and the identity is accepted on
    // attempt three, the last one a port gets.
    dev.bursts = {"PD temp 31.5C\r\nPD temp 31.5C\r\nPD-24010001,1.0.2,13\r\n"};
    RetType r = scanner.scan();
    EXPECT_EQ(scanLines(r), std::vector<std::string>{"PD-24010001,/dev/ttyUSB0,13"});
    EXPECT_EQ(logged(log::INFO).back(), "3)Found PD: PD-24010001 with HW ver: v1.0.2");
    EXPECT_EQ(dev.writes, std::vector<std::string>{"IDN?\n"});
    EXPECT_TRUE(dev.pending.empty());
}

TEST_F(SerialScan, LinesEndingInCrAloneAreLines) {
    // One scripted reply holds two lines divided by a bare CR. Waiting for LF would join them into
    // one text; splitting at CR gives a status line and then the identity, which needs no second
    // query.
    attach("/dev/ttyUSB0", kCh340, {"PD ready\rPD-24010001,1.0.2,13\r"});
    RetType r = scanner.scan();
    EXPECT_EQ(scanLines(r), std::vector<std::string>{"PD-24010001,/dev/ttyUSB0,13"});
    EXPECT_EQ(system->devices["/dev/ttyUSB0"].writes.size(), 1u);
}

TEST_F(SerialScan, RepliesThatAreNotAnIdentityAreRetriedThenGivenUp) {
    struct Case {
        const char* reply;
        const char* warning;
    };
    // A wrong field count is reported as an abnormal device with the whole reply, a bad first
    // field as an invalid SN with that field alone. PD-24010001 has eleven characters; the
    // rejected numbers have ten, twelve, or eleven with another prefix.
    const Case cases[] = {
        {"PD-24010001,1.0.2\n", "Abnormal device: PD-24010001,1.0.2, retry again"},
        {"PD-24010001,1.0.2,13,x\n", "Abnormal device: PD-24010001,1.0.2,13,x, retry again"},
        // Three fields, but the first is a JSON result's, not a serial number.
        {"{\"RetCode\": 19, \"RetMsg\": \"?\", \"RetData\": []}\n",
         "Abnormal device: {\"RetCode\": 19, \"RetMsg\": \"?\", \"RetData\": []}, retry again"},
        {"PD-2401000,1.0.2,13\n", "Invalid SN: PD-2401000, retry again"},
        {"PD-240100011,1.0.2,13\n", "Invalid SN: PD-240100011, retry again"},
        {"XX-24010001,1.0.2,13\n", "Invalid SN: XX-24010001, retry again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // attach() works on the member, so it is replaced for each case. The fixture's scanner
        // still holds the old system, hence the local one built from the new pointer.
        system = std::make_shared<FakeSerialSystem>();
        ComPortScanner fresh(system);
        sink_->clear();
        // One copy per attempt. With fewer, the remaining attempts would read nothing and log
        // retry lines instead of this warning.
        attach("/dev/ttyUSB0", kCh340, {c.reply, c.reply, c.reply});
        RetType r = fresh.scan();
        // A port that answers but cannot be identified is left out of the list without making the
        // scan fail.
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(scanLines(r), std::vector<std::string>{});
        EXPECT_EQ(logged(log::WARNING), std::vector<std::string>(3, c.warning));
        EXPECT_EQ(system->devices["/dev/ttyUSB0"].writes.size(), 3u);
    }
}

TEST_F(SerialScan, SerialNumberLengthCountsCharactersNotBytes) {
    // The two escaped bytes are one UTF-8 character, so this number has eleven characters in
    // twelve bytes. Counting bytes would reject it.
    attach("/dev/ttyUSB0", kCh340, {"PD-2401000\xc3\xa9,1.0,13\n"});
    RetType r = scanner.scan();
    EXPECT_EQ(scanLines(r), std::vector<std::string>{"PD-2401000\xc3\xa9,/dev/ttyUSB0,13"});
}

TEST_F(SerialScan, UndecodableReplyCountsAsAnAttempt) {
    // 0xff cannot begin a UTF-8 sequence. The bad reply costs one attempt and an error record, but
    // unlike a failing port it leaves the result ok.
    attach("/dev/ttyUSB0", kCh340, {"PD-\xff\xfe,1,13\n", "PD-24010001,1.0.2,13\n"});
    RetType r = scanner.scan();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(scanLines(r), std::vector<std::string>{"PD-24010001,/dev/ttyUSB0,13"});
    EXPECT_EQ(logged(log::ERROR), std::vector<std::string>{"Exception while decode()"});
    // Entry 0 is the scan's opening record and entry 1 the port's description. Position 3 is the
    // byte right after "PD-".
    EXPECT_EQ(sink_->entries()[2].failure,
              "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 3: "
              "invalid start byte");
    EXPECT_EQ(logged(log::INFO).back(), "2)Found PD: PD-24010001 with HW ver: v1.0.2");
}

TEST_F(SerialScan, SilentPortCostsThreeQueries) {
    attach("/dev/ttyUSB0", kCh340, {});
    RetType r = scanner.scan();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(scanLines(r), std::vector<std::string>{});
    // The number names the attempt that has just failed, so it reaches 3 although nothing is tried
    // after that.
    EXPECT_EQ(logged(log::WARNING), (std::vector<std::string>{"retry:1", "retry:2", "retry:3"}));
}

TEST_F(SerialScan, PortsAreProbedInNaturalOrder) {
    // Attached as 10, 2 and ACM0, so listing order would fail the check. Plain text order would
    // fail too, because it puts ttyUSB10 before ttyUSB2.
    attach("/dev/ttyUSB10", kCh340, {"PD-24010010,1,13\n"});
    attach("/dev/ttyUSB2", kCh340, {"PD-24010002,1,13\n"});
    attach("/dev/ttyACM0", kUno, {"PD-24010000,1,13\n"});
    RetType r = scanner.scan();
    EXPECT_EQ(scanLines(r), (std::vector<std::string>{"PD-24010000,/dev/ttyACM0,13",
                                                      "PD-24010002,/dev/ttyUSB2,13",
                                                      "PD-24010010,/dev/ttyUSB10,13"}));
}

TEST_F(SerialScan, FailingPortsMarkTheResultAndTheScanGoesOn) {
    attach("/dev/ttyUSB0", kCh340, {});
    // The third argument is the part that reappears in the result's message, between the
    // PermissionError prefix and the advice to the user.
    system->devices["/dev/ttyUSB0"].openError = SerialError(
        "could not open port /dev/ttyUSB0: [Errno 13] Permission denied: "
        "'/dev/ttyUSB0'",
        EACCES, "[Errno 13] Permission denied: '/dev/ttyUSB0'");
    attach("/dev/ttyUSB1", kCh340, {"PD-24010001,1.0.2,13\n"});
    RetType r = scanner.scan();
    const std::string permission =
        "PermissionError: [Errno 13] Permission denied: '/dev/ttyUSB0', please check whether "
        "occupied by other application, or trying to re-plug the device.";
    EXPECT_EQ(r.code, RetCode::ERROR_COMPORT);
    EXPECT_EQ(r.msg, permission);
    // A result that is not ok can still carry detectors found on other ports, so a caller should
    // read data whatever the code.
    EXPECT_EQ(scanLines(r), std::vector<std::string>{"PD-24010001,/dev/ttyUSB1,13"});
    EXPECT_EQ(scanner.recvQueue(), scanLines(r));
    // One pause for two ports: it belongs to the refused opening, not to the port that answered.
    EXPECT_EQ(clock_->sleeps(), std::vector<double>{1.0});
    EXPECT_EQ(logged(log::ERROR), std::vector<std::string>{permission});

    // A later port's failure replaces the message; the code never returns to OK.
    system->devices["/dev/ttyUSB1"].lines = {SerialError("read failed: [Errno 5] EIO", EIO)};
    // openError is left set on ttyUSB0, so this scan meets both failures in turn: the refused
    // opening first, then the failed read whose general text replaces the permission message.
    r = scanner.scan();
    EXPECT_EQ(r.code, RetCode::ERROR_COMPORT);
    EXPECT_EQ(r.msg, "ComPort exception");
    // The port is closed even though the read threw.
    EXPECT_EQ(system->devices["/dev/ttyUSB1"].openNow, 0);
}

TEST_F(SerialScan, RefusalWithAnotherErrorNumberLeavesTheMessageAlone) {
    attach("/dev/ttyUSB0", kCh340, {});
    // EPERM instead of EACCES: the code and the one-second pause are the same, but no message is
    // set, and the log prints its absence as None.
    system->devices["/dev/ttyUSB0"].openError = SerialError("not permitted", EPERM);
    RetType r = scanner.scan();
    EXPECT_EQ(r.code, RetCode::ERROR_COMPORT);
    EXPECT_FALSE(r.msg);
    EXPECT_EQ(logged(log::ERROR), std::vector<std::string>{"None"});
    EXPECT_EQ(clock_->sleeps(), std::vector<double>{1.0});
}

TEST_F(SerialScan, EachScanStartsFromAnEmptyList) {
    attach("/dev/ttyUSB0", kCh340, {"PD-24010001,1.0.2,13\n"});
    EXPECT_EQ(scanner.scan().data.items().size(), 1u);
    // Removing the port from the listing is enough, since the queue is emptied by the scan itself
    // and not by finding something new.
    system->listing.clear();
    RetType r = scanner.scan();
    EXPECT_EQ(scanLines(r), std::vector<std::string>{});
    EXPECT_TRUE(scanner.recvQueue().empty());
}

TEST_F(SerialScan, ListingFailureReachesTheCaller) {
    // A failed listing leaves no port to blame, so the error is thrown out of scan() rather than
    // turned into ERROR_COMPORT. Callers have to catch it.
    struct Broken : FakeSerialSystem {
        std::vector<SerialPortInfo> listPorts() override {
            throw SerialError("could not list serial ports", EIO);
        }
    };
    ComPortScanner broken(std::make_shared<Broken>());
    EXPECT_THROW(broken.scan(), SerialError);
}

}  // namespace
}  // namespace orv
