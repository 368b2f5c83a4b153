// The power detector: its JSON request lines, how replies become readings, and the way back
// after a restart (reopen, serial-number check, initialisation, calibrations again).
#include <gtest/gtest.h>

#include <algorithm>

#include "orv/drivers/power/power_detector.hpp"
#include "orv/drivers/power/power_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/service/device_registry.hpp"
#include "orv/service/family.hpp"
#include "support/fake_link.hpp"

namespace orv {
namespace {

using drivers::power::PD;

// Drives the power detector over a scripted link. Each test queues replies in link->answers, which
// the detector's commands use up in order, then checks the result, the lines sent, the link calls
// and the device state. The protocol functions are tested alone first, then construction,
// initialisation and the calibration cache, and last the recovery that uses them together. Because
// replies are matched by position, a changed order of commands shifts each later reply to the
// wrong command.
RetType answer(Value data, RetCode code = RetCode::OK) {
    return RetType(code, std::nullopt, std::move(data));
}

// low_volt is a double, so record(1) goes out as 1.0, while the two power values stay integers in
// the JSON text.
Value record(double low_volt) {
    return Value(Dict{{"lowPower", -36}, {"lowVolt", low_volt}, {"highPower", -5}});
}

const std::string kSnLine = R"({"CmdId": 3, "Data": [""]})";
const std::string kInitLine = R"({"CmdId": 0, "Data": [""]})";

class PowerTest : public ::testing::Test {
protected:
    // The name PD-1 doubles as the serial number that a recovery expects the detector to report.
    std::shared_ptr<PD> make() {
        return Device::create<PD>(DeviceArgs{"PD-1", "/dev/ttyUSB0", -2,
                                             std::make_shared<LocalLink>(link), std::nullopt});
    }
    // The link as lost: the next reading recovers first.
    void drop() { link->ready = false; }
    std::vector<std::string> sentLines() const {
        std::vector<std::string> lines;
        // Drops the two-character line ending, so expected lines can be written as bare JSON.
        for (const std::string& text : link->sentTexts())
            lines.push_back(text.substr(0, text.size() - 2));
        return lines;
    }
    // The device works on this same object, so a test can queue answers or change flags after
    // make().
    std::shared_ptr<testing::RebootableFakeLink> link =
        std::make_shared<testing::RebootableFakeLink>();
};

TEST(PowerProtocolTest, RequestLinesAreJsonDumpsOfOneDataValue) {
    using drivers::power::commandLine;
    // The number's kind reaches the wire: 28 is sent as 28 and 28.0 as 28.0.
    EXPECT_EQ(commandLine(4, 28), R"({"CmdId": 4, "Data": [28]})");
    EXPECT_EQ(commandLine(5, 28.0), R"({"CmdId": 5, "Data": [28.0]})");
    EXPECT_EQ(commandLine(0, ""), R"({"CmdId": 0, "Data": [""]})");
    // Text can never end the line early, and stays ASCII.
    EXPECT_EQ(commandLine(4, "28\r\n{\"CmdId\": 0}\xc2\xb5"),
              R"({"CmdId": 4, "Data": ["28\r\n{\"CmdId\": 0}\u00b5"]})");
    // 30GHz is placed before 20GHz on purpose: the text must follow insertion order, not sorted
    // order.
    Dict cali{{"30GHz", record(83.81)}, {"20GHz", record(40.46)}};
    EXPECT_EQ(
        commandLine(6, Value(cali)),
        R"({"CmdId": 6, "Data": [{"30GHz": {"lowPower": -36, "lowVolt": 83.81, )"
        R"("highPower": -5}, "20GHz": {"lowPower": -36, "lowVolt": 40.46, "highPower": -5}}]})");
    EXPECT_THROW(commandLine(4, Value::bytes("x")), TypeError);
}

TEST(PowerProtocolTest, ReadingRepliesBecomeResultsOrTheirOwnFailures) {
    using drivers::power::readingResult;
    struct Case {
        int cmd;
        RetType reply;
        RetCode code;
        Value data;
    };
    // The same number means different things to the two commands. For command 4, 0 is a failure
    // and -1000 a reading; for command 5 it is the other way round. A reply that already failed
    // passes through unchanged, and a successful one without a real number, such as None, text or
    // false, becomes ERROR_SEND_CMD.
    const Case cases[] = {
        {4, answer(0.512), RetCode::OK, 0.512},
        {4, answer(0), RetCode::ERROR_PD_SOURCE, {}},
        {4, answer(0.0), RetCode::ERROR_PD_SOURCE, {}},
        {4, answer(-1000), RetCode::OK, -1000},
        {5, answer(-1000), RetCode::ERROR_PD_CALI, {}},
        {5, answer(-1000.0), RetCode::ERROR_PD_CALI, {}},
        {5, answer(0), RetCode::OK, 0},
        {4, answer(0, RetCode::ERROR_CMD), RetCode::ERROR_CMD, 0},  // as it came
        {4, answer({}), RetCode::ERROR_SEND_CMD, {}},
        {5, answer("-17.4"), RetCode::ERROR_SEND_CMD, {}},
        {4, answer(false), RetCode::ERROR_SEND_CMD, {}},
    };
    for (const Case& c : cases) {
        RetType got = readingResult(c.reply, c.cmd);
        EXPECT_EQ(got.code, c.code) << c.cmd << " " << pysem::repr(c.reply.data);
        EXPECT_EQ(got.data, c.data) << c.cmd << " " << pysem::repr(c.reply.data);
    }
    EXPECT_EQ(*readingResult(answer({}), 5).msg, "PD reply carries no reading");
    EXPECT_EQ(drivers::power::toMillivolts(-1000), Value(-1000000));
    EXPECT_TRUE(drivers::power::toMillivolts(1).isInt());
    // Past int64 the product is exact, as the host's int multiplies.
    EXPECT_EQ(drivers::power::toMillivolts(INT64_MAX / 10),
              Value::integer("922337203685477580000"));
    EXPECT_EQ(drivers::power::toMillivolts(Value::integer("-99999999999999999999")),
              Value::integer("-99999999999999999999000"));
}

TEST_F(PowerTest, ConstructionFillsFourJsonEntriesOnASerialInterface) {
    auto pd = make();
    std::vector<std::pair<std::string, CommandEntry>> entries;
    // Copied into a vector so that the comparison covers the order of the entries as well as their
    // content.
    for (const auto& [name, entry] : pd->cmdList().items()) entries.emplace_back(name, entry);
    const std::vector<std::pair<std::string, CommandEntry>> expected{
        {"initPdDev", {kInitLine, RspType::RSP_INT}},
        {"_querySN", {kSnLine, RspType::RSP_STRING}},
        {"_qHWVer", {R"({"CmdId": 1, "Data": [""]})", RspType::RSP_STRING}},
        {"_qFWVer", {R"({"CmdId": 2, "Data": [""]})", RspType::RSP_STRING}},
    };
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(pd->devInterface(), DevInterface::COMPORT);
    // Construction only fills the table; the device stays at ST_COMM until instanceInit succeeds.
    EXPECT_EQ(pd->devState(), DevInitState::ST_COMM);
    EXPECT_TRUE(pd->caliCache().empty());
    const drivers::Family* family = drivers::findFamily("power");
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(family->qualifiedModule(), "orvcore.qexdev.DevPowerSense");
    EXPECT_EQ(device_registry::lookup(-2).className, "PD");
}

TEST_F(PowerTest, InitialisationAcceptsOkAndAnErrorWithDataZero) {
    struct Case {
        RetType reply;
        RetCode code;
        DevInitState state;
    };
    // Data 0 outweighs an error code: ERROR_CMD with 0 still counts as initialised, while
    // ERROR_CMD with 1 is passed on and leaves the state at ST_COMM.
    const Case cases[] = {
        {answer(1), RetCode::OK, DevInitState::ST_INIT_OK},
        {answer(0, RetCode::ERROR_CMD), RetCode::OK, DevInitState::ST_INIT_OK},
        {answer(1, RetCode::ERROR_CMD), RetCode::ERROR_CMD, DevInitState::ST_COMM},
        {RetType(RetCode::ERROR_SEND_CMD, "Empty data from ComPort!"), RetCode::ERROR_SEND_CMD,
         DevInitState::ST_COMM},
    };
    for (const Case& c : cases) {
        // A new device for each case, since a success would leave ST_INIT_OK behind for the next
        // one.
        auto pd = make();
        link->answers = {c.reply};
        EXPECT_EQ(pd->instanceInit(false).code, c.code) << pysem::repr(c.reply.data);
        EXPECT_EQ(pd->devState(), c.state);
    }
    auto pd = make();
    pd->cmdList().erase("initPdDev");  // the table lookup raises
    RetType failed = pd->instanceInit(false);
    // The exception does not escape; it becomes a result whose message names the state the device
    // was in.
    EXPECT_EQ(failed.code, RetCode::ERROR_DEV_NOT_INIT);
    EXPECT_EQ(*failed.msg, "Exception during init state: ST_COMM");
}

TEST_F(PowerTest, CalibrationsAreCachedInFirstPlaceOrderAndSentWhole) {
    auto pd = make();
    link->answers = {answer(0), answer({}, RetCode::ERROR_CMD), answer(0)};
    EXPECT_EQ(pd->setCaliConfig(Value(Dict{{"20GHz", record(1)}, {"30GHz", record(2)}})).data,
              Value());
    RetType refused = pd->setCaliConfig(Value(Dict{{"20GHz", record(3)}}));
    EXPECT_EQ(refused.code, RetCode::ERROR_CMD);  // refused, yet cached
    EXPECT_TRUE(pd->setCaliConfig(Value(Dict{})).ok());
    // 20GHz holds the record from the refused second call, 30GHz still the one from the first, and
    // the empty Dict removed nothing.
    const Dict expected{{"20GHz", record(3)}, {"30GHz", record(2)}};
    EXPECT_EQ(Value(pd->caliCache()), Value(expected));
    EXPECT_EQ(sentLines().back(), R"({"CmdId": 6, "Data": [{}]})");
    EXPECT_THROW(pd->setCaliConfig(Value::list({})), TypeError);
    // Still three lines after four calls: the list was refused before anything was sent.
    EXPECT_EQ(link->sent.size(), 3u);
}

TEST_F(PowerTest, ALostLinkIsReopenedCheckedInitialisedAndCalibratedBeforeTheReading) {
    auto pd = make();
    link->answers = {answer(0), answer(0)};
    pd->setCaliConfig(Value(Dict{{"20GHz", record(1)}}));
    pd->setCaliConfig(Value(Dict{{"30GHz", record(2)}}));
    // Forget the setup traffic, so that what follows is the recovery alone.
    link->sent.clear();
    link->calls.clear();
    drop();
    // One reply for each step in order: serial number, initialisation, the two calibrations, then
    // the reading.
    link->answers = {answer("PD-1"), answer(1), answer(0), answer(0), answer(-17.4)};
    RetType power = pd->getPowerValue(28.0);
    EXPECT_EQ(power.data, Value(-17.4));
    EXPECT_EQ(link->calls.front(), "init reboot");
    // The cache is replayed one band per line, not as a single Dict, and the reading goes out only
    // after both bands are accepted.
    const std::vector<std::string> expected{
        kSnLine, kInitLine,
        R"({"CmdId": 6, "Data": [{"20GHz": {"lowPower": -36, "lowVolt": 1.0, "highPower": -5}}]})",
        R"({"CmdId": 6, "Data": [{"30GHz": {"lowPower": -36, "lowVolt": 2.0, "highPower": -5}}]})",
        R"({"CmdId": 5, "Data": [28.0]})"};
    EXPECT_EQ(sentLines(), expected);
    EXPECT_EQ(pd->devState(), DevInitState::ST_INIT_OK);
}

TEST_F(PowerTest, EachRecoveryFailureStopsWhereItHappens) {
    struct Case {
        const char* what;
        bool opens;
        std::vector<RetType> answers;
        RetCode code;
        // An empty text stands for a result without a message, or with an empty one.
        std::string msg;
        std::size_t sent;  // commands that went out
        DevInitState state;
    };
    // The device is initialised before each case, so the state shows how far the recovery came.
    // Failures before the initialisation step leave ST_INIT_OK as it was, a refused initialisation
    // leaves ST_DEV_INIT, and a refused calibration comes after the state is back at ST_INIT_OK.
    // The sent counts grow the same way: 0 with no port, 1 after the serial number, 2 after
    // initialisation, 3 after the first calibration.
    const Case cases[] = {
        {"no port",
         false,
         {},
         RetCode::ERROR_COMM_INIT,
         "ComPort connection init failed, please check ComPort status",
         0,
         DevInitState::ST_INIT_OK},
        {"swapped detector",
         true,
         {answer("PD-2")},
         RetCode::ERROR_COMM_INIT,
         "ComPort device is not PD-1",
         1,
         DevInitState::ST_INIT_OK},
        {"no serial number",
         true,
         {RetType(RetCode::ERROR_SEND_CMD, "Empty data from ComPort!")},
         RetCode::ERROR_COMM_INIT,
         "ComPort device is not PD-1",
         1,
         DevInitState::ST_INIT_OK},
        {"init refused",
         true,
         {answer("PD-1"), answer(1, RetCode::ERROR_CMD)},
         RetCode::ERROR_CMD,
         "",
         2,
         DevInitState::ST_DEV_INIT},
        {"first calibration refused",
         true,
         {answer("PD-1"), answer(1), answer({}, RetCode::ERROR_CMD)},
         RetCode::ERROR_PD_CALI,
         "Please calibrate PD",
         3,
         DevInitState::ST_INIT_OK},
    };
    for (const Case& c : cases) {
        // The fixture's link must be replaced before make(), because make() and drop() both use
        // the member.
        link = std::make_shared<testing::RebootableFakeLink>();
        auto pd = make();
        // One answer for the initialisation and one for the calibration call that fills the cache.
        link->answers = {answer(1), answer(0)};
        pd->instanceInit(false);
        pd->setCaliConfig(Value(Dict{{"20GHz", record(1)}, {"30GHz", record(2)}}));
        link->sent.clear();
        link->calls.clear();
        drop();
        link->opens = c.opens;
        link->answers.assign(c.answers.begin(), c.answers.end());
        RetType got = pd->getVoltageValue(28);
        EXPECT_EQ(got.code, c.code) << c.what;
        EXPECT_EQ(got.msg.value_or(""), c.msg) << c.what;
        EXPECT_EQ(link->sent.size(), c.sent) << c.what;  // never the reading itself
        EXPECT_EQ(pd->devState(), c.state) << c.what;
        // The port is closed again only when the serial number does not match or does not arrive.
        // A refused initialisation or calibration keeps it open, and a port that never opened gets
        // no close.
        bool closed =
            std::find(link->calls.begin(), link->calls.end(), "close") != link->calls.end();
        EXPECT_EQ(closed, c.msg == "ComPort device is not PD-1") << c.what;
    }
}

TEST_F(PowerTest, RebootRestartsThroughTheRecoveryAndHidesItsReason) {
    auto pd = make();
    link->answers = {answer(1)};
    pd->instanceInit(false);
    link->answers = {answer("PD-1"), answer(1)};
    EXPECT_TRUE(pd->reboot().ok());
    // Counted from the end: exactly three link calls follow the close, so one more call in the
    // recovery would move this index.
    EXPECT_EQ(link->calls[link->calls.size() - 4], "close");
    EXPECT_EQ(pd->devState(), DevInitState::ST_INIT_OK);

    link->opens = false;
    RetType failed = pd->reboot();
    // A reading would report ERROR_COMM_INIT with the port message here; reboot() replaces both
    // with its own. The state also differs: it drops to ST_COMM, where a failed reading leaves
    // ST_INIT_OK.
    EXPECT_EQ(failed.code, RetCode::ERROR);
    EXPECT_EQ(*failed.msg, "Reboot failed");
    EXPECT_EQ(pd->devState(), DevInitState::ST_COMM);
}

}  // namespace
}  // namespace orv
