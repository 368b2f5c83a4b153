// Register-level control of the beamformer over the shared fake link: the RF mode, the
// chain command, the raw channel setters and the board TC setter.
#include <gtest/gtest.h>

#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/drivers/quarn/quarn_models.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "support/fake_link.hpp"
#include "support/replies.hpp"

namespace orv::drivers::quarn {
namespace {

using testing::integer;
const Value kNoneValue;
const Value kNoSlots;
// The raw channel setters accept -1 as the board argument; setTCConfig does not and throws.
const Value kAllBoards(std::int64_t{-1});
// Beam id 0 makes setChainConfig send MODULE_CTRL_ at once, where ids 5 and 63 below go to the
// BEAM_PATTERN_STORE_ commands.
const Value kLive(std::int64_t{0});

class QuarnRegisterTest : public ::testing::Test {
protected:
    // A custom-calibration driver: the trees exist, no table is read.
    template <class T>
    std::shared_ptr<T> make(QEXDevType type) {
        auto d =
            Device::create<T>(DeviceArgs{"SN7", Value("127.0.0.1"), static_cast<std::int64_t>(type),
                                         std::make_shared<LocalLink>(link), std::nullopt});
        EXPECT_TRUE(d->instanceInit(true).ok());
        // Moves the mark past the firmware query and INIT, so tests see only the commands they
        // cause themselves.
        sentBefore = link->sent.size();
        return d;
    }
    std::shared_ptr<QuarnBrio28A> brio() {
        return make<QuarnBrio28A>(QEXDevType::DEV_QUARN_BRIO_28A);
    }
    std::shared_ptr<QuarnAlto28A> alto() {
        return make<QuarnAlto28A>(QEXDevType::DEV_QUARN_ALTO_28A);
    }
    // Returns the commands sent since the last call and moves the mark forward. Reading therefore
    // consumes them, and a bare sent() discards what is pending before the next check.
    std::vector<std::string> sent() {
        auto all = link->sentTexts();
        std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(sentBefore),
                                     all.end());
        sentBefore = all.size();
        return out;
    }
    void SetUp() override {
        // Constructing a device already asks for the firmware version, so this reply has to be in
        // place before make().
        link->reply("QUERY_FW_VERSION", RetType(RetCode::OK, std::nullopt, Value("1.2.11")));
        // A value of 0 means the instrument accepted the command. Tests that need a refusal queue
        // another value in link->answers.
        for (const char* word : {"INIT", "TDD", "MODULE_CTRL_", "TC_MODULE_CTRL_",
                                 "BEAM_PATTERN_STORE_TDBS_", "BEAM_PATTERN_STORE_FBS_"}) {
            link->reply(word, integer(0));
        }
    }

    std::shared_ptr<testing::FakeLink> link = std::make_shared<testing::FakeLink>();
    std::size_t sentBefore = 0;
};

TEST_F(QuarnRegisterTest, RfModeIsRememberedOnlyWhenAccepted) {
    auto q = brio();
    EXPECT_TRUE(q->setRFMode(Value(RFMode::TX), kNoSlots).ok());
    EXPECT_EQ(q->getRFMode().data, Value(RFMode::TX));
    // The number on the line is not the enum's value: RX has the value 1 and goes out as TDD 2,
    // while TX goes out as TDD 1.
    EXPECT_TRUE(q->setRFMode(Value(std::int64_t{1}), kNoSlots).ok());  // by value: RX
    EXPECT_EQ(sent(), (std::vector<std::string>{"TDD 1\r\n", "TDD 2\r\n"}));

    // Queued answers are taken before the standing replies, one for each command, so only the next
    // command is refused.
    link->answers = {integer(3)};
    RetType refused = q->setRFMode(Value(RFMode::TX), kNoSlots);
    EXPECT_EQ(refused.code, RetCode::ERROR_BF_RFMODE);
    EXPECT_EQ(refused.msg, "[SN7] Set RF mode: TX to device and return error: 3");
    // The mode stays at RX, the last one the instrument accepted.
    EXPECT_EQ(q->getRFMode().data, Value(RFMode::RX));

    // When no reply arrives, the message names the error code, where a refusal shows the returned
    // number.
    link->answers = {RetType(RetCode::ERROR_SEND_CMD, "TCP recv timeout")};
    EXPECT_EQ(q->setRFMode(Value(RFMode::TX), kNoSlots).msg,
              "[SN7] Set RF mode: TX to device and return error code: ERROR_SEND_CMD");
    // Drops the two failed TX commands, so that the later check for silence covers only the
    // invalid modes.
    sent();

    // Nothing goes out for a mode that cannot be sent.
    const std::vector<std::pair<Value, std::string>> invalid{
        {Value(std::int64_t{7}), "[Exception] Invalid RF mode: 7"},
        {Value("TX"), "[Exception] Invalid RF mode: TX"},
        {Value(1.5), "[Exception] Invalid RF mode: 1.5"}};
    for (const auto& [mode, message] : invalid) {
        RetType r = q->setRFMode(mode, kNoSlots);
        EXPECT_EQ(r.code, RetCode::ERROR_BF_RFMODE);
        EXPECT_EQ(r.msg, message);
    }
    // The base has no slot mask.
    EXPECT_EQ(q->setRFMode(Value(RFMode::RX), Value::list({1, 2})).msg,
              "[Exception] Invalid RF mode: 1");
    EXPECT_TRUE(sent().empty());
    // A slot mask that is a list comes back as an error result, but one given as text throws.
    EXPECT_THROW(q->setRFMode(Value(RFMode::RX), Value("1,2")), TypeError);

    // With two polarizations the cell modes are accepted as well, and STANDBY goes out as TDD 0.
    q->numPolarization = 2;
    EXPECT_TRUE(q->setRFMode(Value(CellRFMode::STANDBY), kNoSlots).ok());
    EXPECT_EQ(sent(), std::vector<std::string>{"TDD 0\r\n"});
}

TEST_F(QuarnRegisterTest, ChainCommandJudgesEveryReply) {
    auto q = brio();
    const Value tx(ICMode::TX);
    Value config = item(q->devConfig, "TX");
    // Four distinct phases make it visible which of the two stored lines carries them: they appear
    // in the FBS line and not in the TDBS line.
    at(item(config, "PHASE"), 0) = Value::list({Value::list({0, 8, 16, 24})});
    const Value configs = Value::list({config});

    EXPECT_TRUE(q->setChainConfig(tx, Value(0), Value(5), configs).ok());
    EXPECT_EQ(sent(),
              (std::vector<std::string>{"BEAM_PATTERN_STORE_TDBS_ 1,0,2,0,0,0,0,0,0,0,0,0\r\n",
                                        "BEAM_PATTERN_STORE_FBS_ 1,0,2,0,8,16,24\r\n"}));
    EXPECT_TRUE(q->setChainConfig(tx, Value(0), Value(63), configs).ok());
    EXPECT_EQ(sent().size(), 3u);  // the last index repeats the phase line

    // The first line is refused and the second accepted. Both still go out, and the later success
    // must not hide the earlier 4.
    link->answers = {integer(4), integer(0)};
    RetType r = q->setChainConfig(tx, Value(0), Value(5), configs);
    EXPECT_EQ(r.code, RetCode::ERROR_BF_BEAM);
    EXPECT_EQ(r.msg, "[SN7] SCPI cmd:BEAM_PATTERN_STORE_TDBS_  with TX mode return: (4)");
    EXPECT_EQ(sent().size(), 2u);

    link->answers = {integer(1)};
    r = q->setChainConfig(tx, Value(0), kLive, Value(ValueList{}));
    EXPECT_EQ(r.msg, "[SN7] SCPI cmd:MODULE_CTRL_  with TX mode return: (1)");

    r = q->setChainConfig(tx, Value(0), Value(-1), configs);
    EXPECT_EQ(r.code, RetCode::ERROR_BF_BEAM);
    EXPECT_EQ(r.msg, "Invalid beam id: -1");
    sent();
    // A driver with one chain has no chain 1. The index fails before a line is built, so nothing
    // is sent.
    EXPECT_THROW(q->setChainConfig(tx, Value(1), kLive, Value(ValueList{})), IndexError);
    EXPECT_TRUE(sent().empty());
}

TEST_F(QuarnRegisterTest, RawSettersWriteBothTreesAndSendTheChain) {
    auto q = alto();
    // The setters write into the branch of the current RF mode, so they are refused until
    // setRFMode() has succeeded.
    EXPECT_EQ(q->switchChannel(Value(2), Value(true), kAllBoards).code, RetCode::ERROR_BF_RFMODE);
    EXPECT_EQ(q->setComGainStep(Value(3), kAllBoards).code, RetCode::ERROR_BF_RFMODE);
    ASSERT_TRUE(q->setRFMode(Value(RFMode::TX), kNoSlots).ok());
    sent();

    // Channel 0 stands for all channels: the DISABLE flags of all four ICs become 1 although board
    // 3 is named. The whole chain then goes out as one command.
    ASSERT_TRUE(q->switchChannel(Value(0), Value(true), Value(3)).ok());
    const std::string allOff = "[[1, 1, 1, 1], [1, 1, 1, 1], [1, 1, 1, 1], [1, 1, 1, 1]]";
    EXPECT_EQ(pysem::repr(item(item(q->devConfig, "TX"), "DISABLE")), "[" + allOff + "]");
    EXPECT_EQ(pysem::repr(item(item(q->uiConfig, "TX"), "DISABLE")), "[" + allOff + "]");
    EXPECT_EQ(sent().size(), 1u);

    ASSERT_TRUE(q->setComGainStep(Value(14), Value(2)).ok());
    // Boards and channels count from 1, so the 14 above lands in entry 1 of COM_STEP. With -1 as
    // the board, channel 1 is the first channel of IC 0 alone, and 2.7 is cut to 2.
    ASSERT_TRUE(q->setChannelGainStep(Value(1), Value(2.7), kAllBoards).ok());
    EXPECT_EQ(pysem::repr(item(item(q->devConfig, "TX"), "COM_STEP")), "[[0, 14, 0, 0]]");
    // The four-IC chain goes out last IC first: board 2's common step is the third block's.
    EXPECT_EQ(sent().back(),
              "MODULE_CTRL_ 4,1,0,1,1,1,1,0,0,0,0,0,0,0,0,0,1,1,1,1,0,0,0,0,0,0,0,0,0,"
              "1,1,1,1,0,0,0,0,0,0,0,0,14,1,1,1,1,0,0,0,0,2,0,0,0,0\r\n");
    EXPECT_THROW(q->setChannelGainStep(Value(1), Value("3"), kAllBoards), TypeError);
    EXPECT_TRUE(sent().empty());
}

TEST_F(QuarnRegisterTest, ChannelSwitchReadBack) {
    auto q = brio();
    ASSERT_TRUE(q->setRFMode(Value(RFMode::TX), kNoSlots).ok());
    ASSERT_TRUE(q->switchChannel(Value(2), Value(true), Value(1)).ok());
    // Channel 0 becomes index -1 here, which is the last channel by Python's rule, so the phase
    // check below expects 10 at the end. This setter does not read 0 as all channels.
    ASSERT_TRUE(q->setChannelPhaseStep(Value(0), Value(10), kAllBoards).ok());
    EXPECT_EQ(pysem::repr(q->getChannelSwitch(Value(RFMode::TX), kNoneValue, Value(1)).data),
              "[[0, 1, 0, 0]]");
    EXPECT_EQ(pysem::repr(q->getChannelSwitch(Value(std::int64_t{0}), kNoneValue, Value(0)).data),
              "[[0, 1, 0, 0]]");  // chain 0 is the last chain
    EXPECT_EQ(pysem::repr(item(item(q->devConfig, "TX"), "PHASE")), "[[[0, 0, 0, 10]]]");
    // 5 is no RFMode value and throws, while the missing polarity below comes back as an error
    // result.
    EXPECT_THROW(q->getChannelSwitch(Value(std::int64_t{5}), kNoneValue, Value(1)), ValueError);

    q->numPolarization = 2;
    RetType dual = q->getChannelSwitch(Value(CellRFMode::RX), kNoneValue, Value(1));
    EXPECT_EQ(dual.code, RetCode::ERROR_CMD);
    EXPECT_EQ(dual.msg, "Dual polarity device must assign polarity");
}

TEST_F(QuarnRegisterTest, BoardTcSetterSendsOnlyWholeSteps) {
    auto t = make<Tavel28A>(QEXDevType::DEV_TAVEL_28A);
    ASSERT_TRUE(t->setTCConfig(Value::list({8, 6, 2, 9}), Value(1)).ok());
    // A fractional board number is cut, so 1.7 addresses board 1 and the same line goes out twice.
    ASSERT_TRUE(t->setTCConfig(Value::list({8, 6, 2, 9}), Value(1.7)).ok());
    EXPECT_EQ(sent(), (std::vector<std::string>{"TC_MODULE_CTRL_ 1,0,8,6,2,9\r\n",
                                                "TC_MODULE_CTRL_ 1,0,8,6,2,9\r\n"}));
    // A valid list has exactly four integers within range; 32 is already too large. The steps are
    // not converted: 8.5 is refused and not cut as the board number is, and true is refused
    // although Python counts it as an integer.
    const std::vector<Value> refused{Value::list({8, 6, 2}),
                                     Value::list({8, 6, 2, 9, 1}),
                                     Value::list({8, 6, 2, 32}),
                                     Value::list({8, 6, 2, 8.5}),
                                     Value::list({8, 6, 2, Value("8")}),
                                     Value::list({8, 6, 2, true})};
    for (const Value& config : refused) {
        RetType r = t->setTCConfig(config, Value(1));
        EXPECT_EQ(r.code, RetCode::ERROR_BF_TC) << pysem::repr(config);
        EXPECT_EQ(r.msg, "Wrong TC config list, please follow to [TXC,TXQ,RXC,RXQ]");
    }
    EXPECT_THROW(t->setTCConfig(Value::list({1, 1, 1, 1}), kAllBoards), IndexError);
    EXPECT_THROW(t->setTCConfig(Value::list({1, 1, 1, 1}), Value("1")), TypeError);
    EXPECT_TRUE(sent().empty());
    // The refused lists left the table as the last accepted call had set it.
    EXPECT_EQ(pysem::repr(t->tcConfig), "[[[8, 6, 2, 9]]]");

    link->answers = {integer(2)};
    EXPECT_EQ(t->setTCConfig(Value::list({1, 2, 3, 4}), Value(2)).code, RetCode::ERROR_BF_TC);
    // The new steps stay in the table even after the instrument refuses them, unlike the RF mode,
    // which is remembered only on success.
    EXPECT_EQ(pysem::repr(t->tcConfig), "[[[1, 2, 3, 4]]]");
}

}  // namespace
}  // namespace orv::drivers::quarn
