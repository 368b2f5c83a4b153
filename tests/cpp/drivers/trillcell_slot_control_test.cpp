// The slot module's beam steering, attenuation, slot disabling, LO state and reference switch
// over the shared fake link; the lock wait runs on a manual clock.
#include <gtest/gtest.h>

#include "drivers/trill_replies.hpp"
#include "orv/base/clock.hpp"
#include "orv/drivers/trillcell/trillcell_editions.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "support/fake_link.hpp"

namespace orv::drivers::trillcell {
namespace {

using Texts = std::vector<std::string>;
using namespace replies;

// The mode and polarisation share one number in SETBEAM and DISable_SLOT lines: TX with H goes out
// as 0, RX with V as 3. AMP_IC_CTRL instead writes TX as 1 and RX as 2.
const Value TX(CellRFMode::TX), RX(CellRFMode::RX), STANDBY(CellRFMode::STANDBY);
const Value H(POLARIZATION::HORIZON), V(POLARIZATION::VERTICAL), DUAL(POLARIZATION::DUAL);

// Slot numbers count from 1 and become mask bits, so slots({1, 3}) is sent as 1 + 4 = 5.
Value slots(std::initializer_list<Value> s) { return Value(ValueList(s)); }

// Each test gets a fresh device, link and clock. Replies are looked up by command word, so a test
// changes one with link->reply before the call that needs it.
class SlotControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        setClock(clock_);
        // Construction asks for the firmware version and the mode, so both replies must be in
        // place before Device::create.
        link->reply("QUERY_FW_VERSION", text("1.0.3"));
        link->reply("QUERY_TDD", text("0,0,0,0"));
        for (const char* word : {"SETBEAM", "AMP_IC_CTRL", "TX_USER_ATT", "RX_USER_ATT",
                                 "DISable_SLOT", "SET_REF_CONFIG"}) {
            link->reply(word, integer(0));
        }
        // A reading of 0 counts as locked, so a reference switch succeeds unless a test scripts
        // something else.
        link->reply("GET_LO_STATUS", text("0"));
        d = Device::create<TrillCellMarl>(DeviceArgs{
            "TM1", Value("127.0.0.1"), static_cast<std::int64_t>(QEXDevType::DEV_TRILLCELL_MARL),
            std::make_shared<LocalLink>(link), std::nullopt});
        // Drops the queries sent during construction; otherwise lines() and the "nothing sent"
        // checks would count them.
        link->sent.clear();
    }
    // The clock is set through a free function, not on the device, so it would outlast this
    // fixture if it were not replaced here.
    void TearDown() override { setClock(nullptr); }
    // The argument texts of every command sent, without the line ending.
    Texts lines() const {
        Texts out;
        // Cuts the two characters of the \r\n ending that the link records with each text.
        for (const std::string& t : link->sentTexts()) out.push_back(t.substr(0, t.size() - 2));
        return out;
    }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    // The device holds this same object through LocalLink, so replies changed after construction
    // still reach it.
    std::shared_ptr<testing::FakeLink> link = std::make_shared<testing::FakeLink>();
    std::shared_ptr<TrillCellMarl> d;
};

TEST_F(SlotControlTest, BeamLinesCarryTheSlotMaskOrTheRange) {
    // All four slots give the mask 1 + 2 + 4 + 8 = 15.
    const Value all = TrillCellMarl::allSlots();
    d->setBeamAngle(Value(0), Value(10), Value(20), TX, H, slots({1, 3}));
    d->setBeamAngle(Value(4), Value(-30), Value(45), RX, V, all);
    // An empty slot list is not an error: the command still goes out, with mask 0.
    d->setBeamAngle(Value(0), Value(0), Value(270), TX, H, slots({}));
    // Slot 7 adds no bit and is dropped without an error, which leaves 2 for slot 2.
    d->setBeamAngle(Value(0), Value(0), Value(0), TX, H, slots({2, 7}));
    // The flexible form ends in the two range pairs, flattened to 0,0,15,15, where the other form
    // has the slot mask.
    d->setFlexibleBeam(
        Value(2), Value(15), Value(90), RX, V,
        Value(ValueList{Value::tuple({Value(0), Value(0)}), Value::tuple({Value(15), Value(15)})}));
    EXPECT_EQ(lines(), (Texts{"SETBEAM 0,10,20,0,5", "SETBEAM 4,-30,45,3,15", "SETBEAM 0,0,270,0,0",
                              "SETBEAM 0,0,0,0,2", "SETBEAM 2,15,90,3,0,0,15,15"}));
}

TEST_F(SlotControlTest, BeamRefusalsSendNothing) {
    const Value all = TrillCellMarl::allSlots();
    // Both the mode and the polarisation are wrong here, and the answer shows that the
    // polarisation is checked first.
    RetType dual = d->setBeamAngle(Value(0), Value(0), Value(0), STANDBY, DUAL, all);
    EXPECT_EQ(dual.code, RetCode::ERROR_BF_BEAM);
    EXPECT_EQ(dual.msg, "Not allow dual setting");
    RetType standby = d->setBeamAngle(Value(0), Value(0), Value(0), STANDBY, H, all);
    EXPECT_EQ(standby.code, RetCode::ERROR_BF_RFMODE);
    EXPECT_EQ(standby.msg, "Invalid RFMode for setBeam: STANDBY");
    // The range must be exactly two pairs of numbers. These have three pairs, a pair with one
    // element, and a pair holding a string.
    for (const Value& range :
         {Value(ValueList{Value(ValueList{0, 0}), Value(ValueList{1, 1}), Value(ValueList{2, 2})}),
          Value(ValueList{Value(ValueList{0}), Value(ValueList{1, 1})}),
          Value(ValueList{Value(ValueList{0, "x"}), Value(ValueList{1, 1})})}) {
        RetType r = d->setFlexibleBeam(Value(0), Value(0), Value(0), TX, H, range);
        EXPECT_EQ(r.code, RetCode::ERROR_CMD_PARAM);
        EXPECT_EQ(r.msg, "Invalid beam_range: " + pysem::str(range));
    }
    // Malformed arguments throw instead of returning a code: a string angle and a tuple of slots
    // are type errors, NaN a value error.
    EXPECT_THROW(d->setBeamAngle(Value("1"), Value(0), Value(0), TX, H, all), TypeError);
    EXPECT_THROW(d->setBeamAngle(Value(0), Value(0), Value(NAN), TX, H, all), ValueError);
    EXPECT_THROW(d->setBeamAngle(Value(0), Value(0), Value(0), TX, H, Value::tuple({})), TypeError);
    EXPECT_TRUE(link->sent.empty());
}

TEST_F(SlotControlTest, BeamRepliesOtherThanZeroFail) {
    // SETBEAM succeeds only on integer 0. Another integer is quoted in the message, while a
    // refused command is reported by the name of its code.
    link->reply("SETBEAM", integer(7));
    RetType seven = d->setBeamAngle(Value(0), Value(0), Value(0), RX, H, slots({1}));
    EXPECT_EQ(seven.code, RetCode::ERROR_BF_BEAM);
    EXPECT_EQ(seven.msg, "[TM1] Set Beam: RX to device and return error: 7");
    link->reply("SETBEAM", refused());
    EXPECT_EQ(d->setBeamAngle(Value(0), Value(0), Value(0), RX, H, slots({1})).msg,
              "[TM1] Set Beam: RX to device and return error code: ERROR_SEND_CMD");
}

TEST_F(SlotControlTest, AttenuationAndDisableLines) {
    const Value all = TrillCellMarl::allSlots();
    const Value fifteen(15);
    // The line holds mask, mode, then five fields for H and five for V: the second step four
    // times, then the first step once. The polarisation not chosen is filled with zeros.
    EXPECT_TRUE(d->setAmpAttenuation(TX, H, Value(3), Value(7), slots({2})).ok());
    d->setAmpAttenuation(RX, DUAL, fifteen, fifteen, all);
    d->setAmpAttenuation(TX, V, Value(5), Value(6), slots({1, 4}));
    // TX takes a pair of steps and RX a single one, so the two lines differ in length.
    d->setUdAttenuation(TX, DUAL, Value(ValueList{4, 9}), slots({1}));
    d->setUdAttenuation(RX, DUAL, Value(6), all);
    d->disableSlot(Value(true), RX, V, slots({3, 4}));
    d->disableSlot(Value(false), TX, H, all);
    EXPECT_EQ(lines(),
              (Texts{"AMP_IC_CTRL 2,1,7,7,7,7,3,0,0,0,0,0",
                     "AMP_IC_CTRL 15,2,15,15,15,15,15,15,15,15,15,15",
                     "AMP_IC_CTRL 9,1,0,0,0,0,0,6,6,6,6,5", "TX_USER_ATT 1,4,9", "RX_USER_ATT 15,6",
                     "DISable_SLOT True,3,12", "DISable_SLOT False,0,15"}));
}

TEST_F(SlotControlTest, AttenuationRefusalsAndFailures) {
    const Value all = TrillCellMarl::allSlots();
    const Value fifteen(15);
    EXPECT_EQ(d->setAmpAttenuation(STANDBY, DUAL, fifteen, fifteen, all).code,
              RetCode::ERROR_BF_RFMODE);
    // Unlike setBeamAngle, disableSlot checks the mode before the polarisation, so STANDBY with
    // DUAL reports the mode.
    EXPECT_EQ(d->disableSlot(Value(false), STANDBY, DUAL, all).msg,
              "Invalid RFMode for setBeam: STANDBY");
    EXPECT_EQ(d->disableSlot(Value(true), TX, DUAL, all).msg, "Not allow dual setting");
    // The shape must match the mode: a single number is refused for TX and a pair for RX.
    EXPECT_EQ(d->setUdAttenuation(TX, DUAL, fifteen, all).msg,
              "Invalid ud_att_step for TX mode: 15");
    EXPECT_EQ(d->setUdAttenuation(RX, DUAL, Value(ValueList{1, 2}), all).msg,
              "Invalid ud_att_step for RX mode: [1, 2]");
    EXPECT_THROW(d->setAmpAttenuation(TX, H, Value("3"), fifteen, all), TypeError);
    EXPECT_TRUE(link->sent.empty());

    // This differs from SETBEAM, where a non-zero integer is a failure.
    link->reply("AMP_IC_CTRL", integer(9));  // an OK reply counts, whatever the integer
    EXPECT_TRUE(d->setAmpAttenuation(TX, H, fifteen, fifteen, all).ok());
    link->reply("AMP_IC_CTRL", refused());
    link->reply("RX_USER_ATT", refused());
    link->reply("DISable_SLOT", refused());
    EXPECT_EQ(d->setAmpAttenuation(TX, H, fifteen, fifteen, all).msg,
              "Set Amp att to device and return error code: ERROR_SEND_CMD");
    EXPECT_EQ(d->setUdAttenuation(RX, H, fifteen, all).msg,
              "Set UDIC att to device and return error code: ERROR_SEND_CMD");
    EXPECT_EQ(d->disableSlot(Value(true), RX, H, all).msg, "Disable failed: ERROR_SEND_CMD");
}

TEST_F(SlotControlTest, LoStateAndReferenceReadBack) {
    // The flag selects the form of the result: true gives the plain number, false the enum member.
    EXPECT_EQ(d->getUDState(Value(true)).data, Value(std::int64_t{0}));
    link->reply("GET_LO_STATUS", text("17"));
    EXPECT_EQ(d->getUDState(Value(false)).data, Value(UD_PLO::UNLOCK));
    // 5 belongs to no UD_PLO member, so the conversion throws instead of returning a failed
    // RetType.
    link->reply("GET_LO_STATUS", text("5"));
    EXPECT_THROW(d->getUDState(Value(false)), ValueError);
    link->reply("GET_REF_CONFIG", text("0"));
    EXPECT_EQ(d->getRefConfig(Value(false)).data, Value(UD_REF::INTERNAL));
    link->reply("GET_REF_CONFIG", text("1"));
    EXPECT_EQ(d->getRefConfig(Value(true)).data, Value(std::int64_t{1}));
}

TEST_F(SlotControlTest, ReferenceSwitchWaitsForTwoLockedPolls) {
    // The polls field counts LO queries only, without the SET_REF_CONFIG before them. A null msg
    // means the text is not checked.
    struct Case {
        std::vector<const char*> script;  // LO readings; the last one repeats
        Value timeout;
        std::size_t polls;
        RetCode code;
        const char* msg;
    };
    // Polls are 0.3 s apart, so a timeout of 1 ends at the fifth poll, after 4 x 0.3 = 1.2 s. A
    // timeout of 0.9 also runs to 1.2, as three doubles of 0.3 add up to just under 0.9, while 1.8
    // ends at 1.8. In the second case 17 restarts the count, so the two locked readings must be
    // consecutive.
    const Case cases[] = {
        {{"0"}, Value(5), 2, RetCode::OK, nullptr},
        {{"0", "17", "0", "0"}, Value(5), 4, RetCode::OK, nullptr},
        {{"17"},
         Value(1),
         5,
         RetCode::ERROR_REF_CHANGE,
         "Reference source changing timeout for 1.2s"},
        {{"17"},
         Value(0.9),
         5,
         RetCode::ERROR_REF_CHANGE,
         "Reference source changing timeout for 1.2s"},
        {{"17"},
         Value(1.8),
         7,
         RetCode::ERROR_REF_CHANGE,
         "Reference source changing timeout for 1.8s"},
        {{"17"},
         Value(-1),
         1,
         RetCode::ERROR_REF_CHANGE,
         "Reference source changing timeout for 0.0s"},
    };
    for (const Case& c : cases) {
        link->sent.clear();
        clock_->clearSleeps();
        link->answers.clear();
        // Queued answers are used up in sending order, so the one for the switch command must come
        // first. Once the queue is empty, the reply set for GET_LO_STATUS takes over and repeats
        // the last reading.
        link->answers.push_back(integer(0));  // SET_REF_CONFIG
        for (const char* reading : c.script) link->answers.push_back(text(reading));
        link->reply("GET_LO_STATUS", text(c.script.back()));
        RetType r = d->setRefSource(Value(UD_REF::EXTERNAL), Value(100000.0), c.timeout);
        EXPECT_EQ(r.code, c.code) << pysem::repr(c.timeout);
        if (c.msg) {
            EXPECT_EQ(r.msg, c.msg);
        }
        EXPECT_EQ(link->sent.size(), 1 + c.polls) << pysem::repr(c.timeout);
        // Sleeps fall only between polls, with none before the first or after the last.
        EXPECT_EQ(clock_->sleeps().size(), c.polls - 1);
        EXPECT_EQ(lines().front(), "SET_REF_CONFIG 1");
    }
}

TEST_F(SlotControlTest, ReferenceSwitchWithoutWaitOrRefused) {
    // A timeout of 0 skips the lock wait entirely, whereas -1 still polls once and then fails.
    EXPECT_TRUE(d->setRefSource(Value(UD_REF::EXTERNAL), Value(100000.0), Value(0)).ok());
    EXPECT_EQ(lines(), (Texts{"SET_REF_CONFIG 1"}));
    link->reply("SET_REF_CONFIG", refused());
    EXPECT_EQ(d->setRefSource(Value(std::int64_t{0}), Value(100000.0), Value(5)).code,
              RetCode::ERROR_SEND_CMD);
    // The refused switch adds one command and no polls, bringing the total to 2.
    EXPECT_EQ(link->sent.size(), 2u);
    // An infinite timeout and an unknown source are both rejected before the command is sent, so
    // the count stays at 2.
    EXPECT_THROW(d->setRefSource(Value(UD_REF::EXTERNAL), Value(100000.0), Value(INFINITY)),
                 ValueError);
    EXPECT_THROW(d->setRefSource(Value(std::int64_t{3}), Value(100000.0), Value(0)), ValueError);
    EXPECT_EQ(link->sent.size(), 2u);
}

}  // namespace
}  // namespace orv::drivers::trillcell
