// The LAN converter box: how it is set up over a link, its static-IP reset, the refusal of
// state values that are no single digit, and a box whose firmware version is unknown.
#include <gtest/gtest.h>

#include "orv/base/clock.hpp"
#include "orv/drivers/converter/box_protocol.hpp"
#include "orv/drivers/converter/ostrel.hpp"
#include "orv/pysem/errors.hpp"
#include "support/fake_link.hpp"
#include "support/replies.hpp"

namespace orv {
namespace {

using drivers::converter::Ostrel;

using testing::reply;

// Runs the Ostrel converter-box driver over a fake link and a manual clock, checking which
// commands go out and what their replies become. SetUp() scripts the versions and the state that
// construction asks for; make() builds a box and then clears the recorded traffic, so a test sees
// just its own commands. Standing replies set with reply() survive that, while the answers queue
// is emptied before each build. The plain TEST cases need no link, as they check the functions
// that turn states and frequencies into command text.
class ConverterBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        setClock(clock);
        link->reply("QUERYFWV?", reply(Value("3.1.0")));
        link->reply("QUERYHWV?", reply(Value("1.0.0")));
        link->reply("UDGETSTATE", reply(Value("1110001000")));
    }
    void TearDown() override { setClock(nullptr); }

    std::shared_ptr<Ostrel> make() {
        // Leftover queued answers would be consumed by the version and state queries of
        // construction, so they go first. The sent and calls records are cleared afterwards, once
        // construction has filled them.
        link->answers.clear();
        auto box = Device::create<Ostrel>(
            DeviceArgs{"UDB-1", "127.0.0.1", static_cast<std::int64_t>(QEXDevType::DEV_UD_00F),
                       std::make_shared<LocalLink>(link), std::nullopt});
        link->sent.clear();
        link->calls.clear();
        return box;
    }

    std::shared_ptr<testing::FakeLink> link = std::make_shared<testing::FakeLink>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(ConverterBoxTest, ConstructionReopensTheLinkThenReadsVersionsAndState) {
    // Built directly, because make() would erase the very traffic this test checks.
    auto box = Device::create<Ostrel>(DeviceArgs{"UDB-1", "127.0.0.1",
                                                 static_cast<std::int64_t>(QEXDevType::DEV_UD_00F),
                                                 std::make_shared<LocalLink>(link), std::nullopt});
    ASSERT_GE(link->calls.size(), 2u);
    EXPECT_EQ(link->calls[0], "close");
    EXPECT_EQ(link->calls[1], "init");
    EXPECT_EQ(link->sentTexts(),
              (std::vector<std::string>{"QUERYFWV?\n", "QUERYHWV?\n", "UDGETSTATE\n"}));
    EXPECT_EQ(clock->sleeps(), std::vector<double>{0.005});
    EXPECT_EQ(box->fwVer().str(), "v3.1.0");
    // The scripted state has ten characters, yet the cache holds nine entries, as many as the keys
    // passed to stateArgument() below.
    EXPECT_EQ(box->stateCache().size(), 9u);
    EXPECT_FALSE(box->cmdList().contains("_qLoaderVer"));
    EXPECT_FALSE(box->cmdList().contains("_setDFUMode"));
    // Command words are kept without the line break; the texts seen on the link end in one.
    EXPECT_EQ(box->cmdList().find("_setLOFreqNS")->word, "FREQ:NOSAVE");
    EXPECT_EQ(box->cmdList().find("_queryStaticIP")->word, "QUERY_STATIC_IP");
    EXPECT_EQ(box->instanceInit(false).code, RetCode::OK);
    EXPECT_EQ(link->sent.size(), 3u);  // the set-up is not run again
}

TEST_F(ConverterBoxTest, ResetWithoutRebootFlagRebootsOnlyAfterSuccessOrDataZero) {
    struct Case {
        const char* name;
        RetType reset;
        bool reboots;
    };
    // The reboot follows a successful reset, or a failed one whose data equals the number zero.
    // 0.0 counts as zero, the text "0" does not, and missing data does not either.
    const Case cases[] = {
        {"ok", reply(Value("OK")), true},
        {"failed without data", RetType(RetCode::ERROR_SEND_CMD, "TCP recv timeout"), false},
        {"failed with text", RetType(RetCode::ERROR, std::nullopt, Value("0")), false},
        {"failed with 0", RetType(RetCode::ERROR, std::nullopt, Value(std::int64_t{0})), true},
        {"failed with 0.0", RetType(RetCode::ERROR, std::nullopt, Value(0.0)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto box = make();
        // The second answer is consumed only when a reboot is sent. Otherwise it stays queued
        // until the next make() drops it.
        link->answers = {c.reset, RetType(RetCode::OK, std::string("rebooted"))};
        RetType ret = box->resetStaticIP(false);
        const std::vector<std::string> words =
            c.reboots ? std::vector<std::string>{"RESET_STATIC_IP\n", "REBOOT\n"}
                      : std::vector<std::string>{"RESET_STATIC_IP\n"};
        EXPECT_EQ(link->sentTexts(), words);
        if (c.reboots) {
            // The caller gets the reboot's reply, so a reset that failed with data 0 is no longer
            // visible in the result.
            EXPECT_EQ(ret.msg, "rebooted");
        } else {
            EXPECT_EQ(ret.code, c.reset.code);
            EXPECT_EQ(ret.data, c.reset.data);
        }
    }
}

TEST_F(ConverterBoxTest, RebootFlagSendsTheOneCommandAndHandsBackItsReply) {
    auto box = make();
    // Reset and reboot are one command here, so a failure is handed back as it is and no separate
    // REBOOT follows.
    link->answers = {RetType(RetCode::ERROR_SEND_CMD, "TCP recv timeout")};
    RetType ret = box->resetStaticIP(true);
    EXPECT_EQ(ret.code, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(link->sentTexts(), std::vector<std::string>{"RESET_STATIC_IP_REBOOT\n"});
}

TEST(ConverterBoxProtocolTest, StateArgumentTakesSingleDigitsOnly) {
    using drivers::converter::box::stateArgument;
    const Dict base{{"PLO_LOCK", 1}, {"CH1", 1},      {"CH2", 1},
                    {"OUT_10M", 0},  {"OUT_100M", 0}, {"SOURCE_100M", 0},
                    {"LED_100M", 1}, {"PWR_5V", 0},   {"PWR_9V", 0}};
    // One digit per key: 111 for PLO_LOCK, CH1 and CH2, 000 for the two outputs and the source, 1
    // for LED_100M and 00 for the two supplies.
    EXPECT_EQ(stateArgument(base), "111000100");
    Dict text = base;
    // A digit given as text is accepted as well, and changes just the third position.
    text.set("CH2", "7");
    EXPECT_EQ(stateArgument(text), "117000100");
    // Values of two characters would shift the digits after them, and a line break would end the
    // command and begin another. true and 1.0 are refused although they equal 1.
    for (const Value& bad : {Value(std::int64_t{10}), Value(std::int64_t{-1}), Value(true),
                             Value(1.0), Value("a"), Value("12"), Value("1\nREBOOT"), Value()}) {
        SCOPED_TRACE(pysem::repr(bad));
        Dict working = base;
        working.set("CH1", bad);
        EXPECT_THROW(stateArgument(working), ValueError);
    }
    // Copies everything except the last key, PWR_9V. A missing key must throw rather than produce
    // a text one digit short.
    Dict missing;
    for (std::size_t i = 0; i + 1 < base.size(); ++i) missing.set(base.keys()[i], base.values()[i]);
    EXPECT_THROW(stateArgument(missing), KeyError);
}

TEST(ConverterBoxProtocolTest, FrequencyTextsCutTowardZero) {
    using drivers::converter::box::threeFreqCommand;
    // The negative value shows the direction: -1000000.5 becomes -1000000, where rounding down
    // would give -1000001.
    EXPECT_EQ(threeFreqCommand(27000000.9, 28000000, -1000000.5),
              "UDFREQ 27000000 RFFREQ 28000000 IFFREQ -1000000");
    EXPECT_THROW(threeFreqCommand(Value(), 1, 1), TypeError);
}

TEST_F(ConverterBoxTest, AnEmptyFrequencyReplyReadsZero) {
    auto box = make();
    // Empty text is read as three zeros with code OK, so OK alone does not prove that the box
    // reported frequencies.
    link->reply("QUERYFREQ?", reply(Value("")));
    RetType ret = box->getUDFreq();
    EXPECT_EQ(ret.code, RetCode::OK);
    EXPECT_EQ(ret.data, Value(Dict{{"UDFreq", 0}, {"RFFreq", 0}, {"IFFreq", 0}}));
}

TEST_F(ConverterBoxTest, UnknownFirmwareRefusesTheGatedOperations) {
    // Has to be set before make(), because the version is asked for during construction. It takes
    // the place of the reply from SetUp().
    link->reply("QUERYFWV?", RetType(RetCode::ERROR_SEND_CMD, "TCP recv timeout"));
    auto box = make();
    // The failed query does not stop construction; it is remembered, and instanceInit() reports it
    // with the original error in the message.
    RetType init = box->instanceInit(false);
    EXPECT_EQ(init.code, RetCode::ERROR_DEV_NOT_INIT);
    EXPECT_EQ(init.msg,
              "FW version query failed at set-up: [RetType] ERROR_SEND_CMD, TCP recv timeout");
    for (RetType ret : {box->getUDFreq(), box->queryStaticIP(), box->resetStaticIP(true),
                        box->setUDFreq(27000000, 28000000, 1000000, 100000, true)}) {
        EXPECT_EQ(ret.code, RetCode::ERROR_DEV_NOT_INIT);
    }
    // make() cleared the record, so neither instanceInit() nor the refused operations sent
    // anything, not even a new version query.
    EXPECT_TRUE(link->sent.empty());
}

}  // namespace
}  // namespace orv
