// The 29.5 GHz module and the slot module over the shared fake link: their command lines,
// refusals and the slot masks, initialisation and per-slot modes.
#include "orv/drivers/trillcell/trillcell_editions.hpp"

#include <gtest/gtest.h>

#include "drivers/trill_replies.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "support/fake_link.hpp"

namespace orv::drivers::trillcell {
namespace {

using Texts = std::vector<std::string>;
using namespace replies;

class EditionTest : public ::testing::Test {
protected:
    // Creates a driver of the wanted edition on the fixture's link. Replies needed during
    // construction must be scripted before this call.
    template <class T>
    std::shared_ptr<T> make(QEXDevType type) {
        auto d =
            Device::create<T>(DeviceArgs{"TC9", Value("127.0.0.1"), static_cast<std::int64_t>(type),
                                         std::make_shared<LocalLink>(link), std::nullopt});
        // Drops the traffic of the construction, so a test sees the commands it causes itself.
        link->sent.clear();
        return d;
    }
    std::shared_ptr<TrillCellOrbit> orbit() {
        return make<TrillCellOrbit>(QEXDevType::DEV_TRILLCELL_ORBIT);
    }
    std::shared_ptr<TrillCellMarl> marl() {
        // Replaces the single-mode reply from SetUp before the driver is built.
        link->reply("QUERY_TDD", text("1,1,1,1"));  // one mode per slot
        return make<TrillCellMarl>(QEXDevType::DEV_TRILLCELL_MARL);
    }
    void SetUp() override {
        link->reply("QUERY_FW_VERSION", text("1.0.3"));
        link->reply("QUERY_TDD", text("1,tx"));
        for (const char* word : {"SETBEAM", "SWITCH_TR_POLAR_CHS", "TEST_PWRIC_ALL",
                                 "PLO_FREQ_CTRL", "Rel_TR", "INIT", "TDD"}) {
            // For these commands the integer 0 means success; tests script another number to make
            // one fail.
            link->reply(word, integer(0));
        }
    }

    std::shared_ptr<testing::FakeLink> link = std::make_shared<testing::FakeLink>();
};

// ---- 29.5 GHz module
// -----------------------------------------------------------------------------

TEST_F(EditionTest, BeamCommandCarriesGainAnglesAndTarget) {
    auto d = orbit();
    struct Case {
        Value gain, theta, phi;
        POLARIZATION pol;
        const char* reply;
        const char* line;
    };
    // Phi goes out turned by 180 degrees and wrapped by 360: -90 gives 90, 200 gives 20 and 45.5
    // gives 225.5. The last field joins mode and polarisation: 0 and 1 are horizontal and vertical
    // in transmit, and vertical in receive is 3.
    const Case cases[] = {
        {Value(10), Value(30), Value(-90), POLARIZATION::HORIZON, "1,tx", "SETBEAM 10,30,90,0"},
        {Value(10), Value(30), Value(200), POLARIZATION::VERTICAL, "1,tx", "SETBEAM 10,30,20,1"},
        {Value(2.5), Value(0), Value(45.5), POLARIZATION::VERTICAL, "2,rx",
         "SETBEAM 2.5,0,225.5,3"},
    };
    for (const Case& c : cases) {
        link->reply("QUERY_TDD", text(c.reply));
        RetType r = d->setBeamAngle(c.gain, c.theta, c.phi, Value(c.pol));
        EXPECT_TRUE(r.ok()) << r.str();
        // The mode query goes out before the beam command, so the last text is the one to compare.
        EXPECT_EQ(link->sentTexts().back(), std::string(c.line) + "\r\n");
    }
}

TEST_F(EditionTest, BeamRefusalsSendNothingOrOnlyTheModeQuery) {
    auto d = orbit();
    // Dual polarisation and bad numbers are rejected before the mode is queried, which the empty
    // record below confirms. A bool is not accepted as an angle.
    RetType dual = d->setBeamAngle(Value(0), Value(0), Value(0), Value(POLARIZATION::DUAL));
    EXPECT_EQ(dual.code, RetCode::ERROR_BF_BEAM);
    EXPECT_EQ(dual.msg, "Not allow dual setting");
    EXPECT_THROW(d->setBeamAngle(Value("10"), Value(0), Value(0), Value(POLARIZATION::HORIZON)),
                 TypeError);
    EXPECT_THROW(d->setBeamAngle(Value(0), Value(true), Value(0), Value(POLARIZATION::HORIZON)),
                 TypeError);
    EXPECT_THROW(
        d->setBeamAngle(Value(0), Value(0), Value(std::nan("")), Value(POLARIZATION::HORIZON)),
        ValueError);
    EXPECT_TRUE(link->sent.empty());

    link->reply("QUERY_TDD", text("0,standby"));
    RetType standby = d->setBeamAngle(Value(0), Value(0), Value(0), Value(POLARIZATION::HORIZON));
    EXPECT_EQ(standby.code, RetCode::ERROR_BF_RFMODE);
    EXPECT_EQ(standby.msg, "Invalid RFMode for setBeam: STANDBY");
    link->reply("QUERY_TDD", refused());
    // Set by hand to show two things: a refused query is not papered over with the remembered
    // mode, and it does not overwrite that mode either.
    d->rfMode = Value(CellRFMode::RX);
    EXPECT_EQ(d->setBeamAngle(Value(0), Value(0), Value(0), Value(POLARIZATION::HORIZON)).code,
              RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(d->rfMode, Value(CellRFMode::RX));
    // One query from the standby attempt and one from the refused attempt; neither led to a
    // SETBEAM.
    EXPECT_EQ(link->sentTexts(), (Texts{"QUERY_TDD\r\n", "QUERY_TDD\r\n"}));

    link->reply("QUERY_TDD", text("1,tx"));
    link->reply("SETBEAM", integer(4));
    RetType failed = d->setBeamAngle(Value(0), Value(0), Value(0), Value(POLARIZATION::HORIZON));
    EXPECT_EQ(failed.code, RetCode::ERROR_BF_BEAM);
    EXPECT_EQ(failed.msg, "[TC9] Set Beam: TX to device and return error: 4");
}

TEST_F(EditionTest, LoFrequencyIsSentTruncatedAndJudgedByItsReply) {
    auto d = orbit();
    // The fraction is cut off, not rounded: 24000000.7 is sent as 24000000, and the error messages
    // quote the sent number.
    EXPECT_TRUE(d->setLOFreq(Value(24000000.7)).ok());
    EXPECT_EQ(link->sentTexts().back(), "PLO_FREQ_CTRL 24000000\r\n");
    link->reply("PLO_FREQ_CTRL", integer(1));
    EXPECT_EQ(d->setLOFreq(Value(24000000.7)).msg,
              "[TC9] Set LO: 24000000 to device and return error: 1");
    // A reply that is OK but carries no data still counts as a failure, because success is judged
    // by the returned integer. The message then quotes the code instead of a number.
    link->reply("PLO_FREQ_CTRL", RetType());
    RetType noData = d->setLOFreq(Value(std::int64_t{24000000}));
    EXPECT_EQ(noData.code, RetCode::ERROR_UD_FREQ);
    EXPECT_EQ(noData.msg, "[TC9] Set LO: 24000000 to device and return error code: OK");
    const std::size_t sent = link->sent.size();
    EXPECT_THROW(d->setLOFreq(Value("24000000")), TypeError);
    EXPECT_THROW(d->setLOFreq(Value(INFINITY)), ValueError);
    EXPECT_EQ(link->sent.size(), sent);
}

TEST_F(EditionTest, PowerGroupsChannelSwitchAndRelay) {
    auto d = orbit();
    // The values just outside the accepted range of 1 to 16; neither reaches the link.
    for (std::int64_t group : {0, 17}) {
        RetType r = d->setPwrIC(Value(group), Value(false));
        EXPECT_EQ(r.code, RetCode::ERROR_CMD_PARAM);
        EXPECT_EQ(r.msg, "Invalid pwr_ic number, please in range of 1 ~ 16");
    }
    EXPECT_TRUE(link->sent.empty());
    d->setPwrIC(Value(std::int64_t{16}), Value(true));
    // The group is truncated to 3, while the second argument is passed as the integer 2 and not
    // reduced to 0 or 1.
    d->setPwrIC(Value(3.9), Value(std::int64_t{2}));
    EXPECT_EQ(link->sentTexts(), (Texts{"TEST_PWRIC_ALL 16,1\r\n", "TEST_PWRIC_ALL 3,2\r\n"}));

    link->sent.clear();
    // The channel switch uses this remembered mode and does not query it: no QUERY_TDD appears in
    // the traffic below.
    d->rfMode = Value(CellRFMode::RX);
    EXPECT_TRUE(d->switchChannel(Value(3), Value(true), Value(POLARIZATION::HORIZON)).ok());
    d->switchChannel(Value(0), Value(false), Value(POLARIZATION::DUAL));
    // The fields are the mode, 2 for receive, then the polarisation, 0 horizontal or 2 dual, then
    // the switch value. The channel number 3 from the first call is not sent, as the command acts
    // on all channels.
    EXPECT_EQ(link->sentTexts(),
              (Texts{"SWITCH_TR_POLAR_CHS 2,0,1\r\n", "SWITCH_TR_POLAR_CHS 2,2,0\r\n"}));
    link->reply("SWITCH_TR_POLAR_CHS", integer(1));
    EXPECT_EQ(d->switchChannel(Value(0), Value(false), Value(POLARIZATION::VERTICAL)).msg,
              "[TC9] Set all channel: RX to device and return error: 1");

    link->sent.clear();
    // The relay is read first and already has the wanted state, so no Rel_TR follows.
    link->reply("QUERY_TR_Rel_STatus?", flag(true));
    EXPECT_TRUE(d->setFastParallelMode(Value(true)).ok());
    link->reply("QUERY_TR_Rel_STatus?", flag(false));
    d->setFastParallelMode(Value(true));
    // If the state cannot be read, the setting is sent anyway.
    link->reply("QUERY_TR_Rel_STatus?", refused());
    d->setFastParallelMode(Value(false));
    // Three calls give three queries but two settings, since the first call had nothing to change.
    EXPECT_EQ(link->sentTexts(),
              (Texts{"QUERY_TR_Rel_STatus?\r\n", "QUERY_TR_Rel_STatus?\r\n", "Rel_TR 1\r\n",
                     "QUERY_TR_Rel_STatus?\r\n", "Rel_TR 0\r\n"}));
}

TEST_F(EditionTest, OrbitInitialisationSendsOnlyInit) {
    auto d = orbit();
    EXPECT_TRUE(d->instanceInit(Value(false)).ok());
    EXPECT_EQ(link->sentTexts(), (Texts{"INIT 0\r\n"}));
    EXPECT_TRUE(d->getOperatingConfig(Value(CellRFMode::TX)).data.isNone());
}

// ---- slot module
// ---------------------------------------------------------------------------------

TEST_F(EditionTest, SlotMasks) {
    auto d = marl();
    // Slot n sets bit n-1, so slots 1 and 3 give 1 + 4 = 5. Digit strings count as slots, numbers
    // outside 1 to 4 are ignored and a repeated slot counts once. A bool and a float give nothing,
    // though both equal 1 in Python.
    const std::pair<Value, std::int64_t> cases[] = {
        {Value(ValueList{1, 2, 3, 4}), 15}, {Value(ValueList{1, 3}), 5},
        {Value(ValueList{"2", "4"}), 10},   {Value(ValueList{}), 0},
        {Value(ValueList{0, 5, 9}), 0},     {Value(ValueList{2, 7}), 2},
        {Value(ValueList{1, 1}), 1},        {Value(ValueList{true, 1.0}), 0},
    };
    for (const auto& [slots, mask] : cases) {
        EXPECT_EQ(d->convertDictToList(slots), mask) << pysem::repr(slots);
    }
    EXPECT_THROW(d->convertDictToList(Value::tuple({Value(1)})), TypeError);
}

TEST_F(EditionTest, SlotInitialisationClearsTheReportedSlotsOfTheRequest) {
    auto d = marl();
    struct Case {
        ValueList slots;
        std::int64_t reply;
        RetCode code;
        const char* list;
    };
    // The reply is a mask of the slots that failed: 5 means slots 1 and 3, leaving 2 and 4. Bits
    // for slots outside the request are ignored, as with reply 2 for slot 1. Losing every
    // requested slot is an error, but an empty request is not.
    const Case cases[] = {
        {{1, 2, 3, 4}, 0, RetCode::OK, "[1, 2, 3, 4]"},
        {{1, 2, 3, 4}, 5, RetCode::OK, "[2, 4]"},
        {{1, 2, 3, 4}, 15, RetCode::ERROR_INIT_OBJECT, "[]"},
        {{1}, 2, RetCode::OK, "[1]"},
        {{1, 2}, 5, RetCode::OK, "[2]"},
        {{}, 0, RetCode::OK, "[]"},
    };
    for (const Case& c : cases) {
        link->reply("INIT", integer(c.reply));
        RetType r = d->initBF(Value(c.slots));
        EXPECT_EQ(r.code, c.code) << c.list;
        EXPECT_EQ(pysem::repr(d->getInitStatus().data), c.list);
    }
    // A refused command also empties the list, so slots from an earlier initialisation do not
    // linger.
    link->reply("INIT", refused());
    EXPECT_EQ(d->initBF(Value(ValueList{1})).code, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(pysem::repr(d->initList), "[]");
}

TEST_F(EditionTest, SlotModuleInitialisationPutsTheSlotsThatCameUpIntoStandby) {
    auto d = marl();
    link->reply("INIT", integer(5));
    EXPECT_TRUE(d->instanceInit(Value(false)).ok());
    // All four slots are requested with mask 15. Reply 5 rules out slots 1 and 3, so standby goes
    // to slots 2 and 4, mask 2 + 8 = 10.
    EXPECT_EQ(link->sentTexts(), (Texts{"INIT 15\r\n", "TDD 0,0,10\r\n"}));
    EXPECT_EQ(d->rfMode, Value(CellRFMode::STANDBY));

    link->sent.clear();
    link->reply("INIT", integer(15));
    RetType none = d->instanceInit(Value(false));
    EXPECT_EQ(none.msg, "all slots init failed");
    // With no slot left there is nothing to put into standby, so no TDD command follows.
    EXPECT_EQ(link->sentTexts(), (Texts{"INIT 15\r\n"}));
}

TEST_F(EditionTest, PerSlotModesPairBySlotPosition) {
    auto d = marl();
    struct Case {
        const char* reply;
        Value slots;
        const char* modes;
    };
    // The wire codes differ from the enum values: 1 is TX, 2 is RX and 0 is STANDBY. A single code
    // applies to all requested slots. Empty fields are skipped, and the rest pair with the slots
    // in request order, so "1,,2" for slots 3 and 1 gives TX to 3 and RX to 1.
    const Case cases[] = {
        {"1,1,2,0", TrillCellMarl::allSlots(),
         "{'1': <CellRFMode.TX: 0>, '2': <CellRFMode.TX: 0>, '3': <CellRFMode.RX: 1>, "
         "'4': <CellRFMode.STANDBY: -1>}"},
        {"2", Value(ValueList{1, 2}), "{'1': <CellRFMode.RX: 1>, '2': <CellRFMode.RX: 1>}"},
        {"1,,2", Value(ValueList{3, 1}), "{'3': <CellRFMode.TX: 0>, '1': <CellRFMode.RX: 1>}"},
    };
    for (const Case& c : cases) {
        link->reply("QUERY_TDD", text(c.reply));
        EXPECT_EQ(pysem::repr(d->getRFMode(c.slots).data), c.modes);
    }
    // The mask does not depend on the order asked: slots 3 and 1 give 4 + 1 = 5.
    EXPECT_EQ(link->sentTexts().back(), "QUERY_TDD 5\r\n");
    // The module-wide mode follows the first code of the last reply, TX, not the mode of the
    // lowest slot.
    EXPECT_EQ(d->rfMode, Value(CellRFMode::TX));
    // An unknown code raises a KeyError and a reply without codes an IndexError. The second leaves
    // the per-slot list empty, and the module-wide mode keeps its last good value.
    link->reply("QUERY_TDD", text("3"));
    EXPECT_THROW(d->getRFMode(), KeyError);
    link->reply("QUERY_TDD", text(""));
    EXPECT_THROW(d->getRFMode(), IndexError);
    EXPECT_EQ(pysem::repr(d->rfModeList), "[]");
    EXPECT_EQ(d->rfMode, Value(CellRFMode::TX));
}

TEST_F(EditionTest, SlotModeSettingFrequenciesAndLimits) {
    auto d = marl();
    EXPECT_TRUE(d->setRFMode(Value(CellRFMode::TX), TrillCellMarl::allSlots()).ok());
    // The last field is the slot mask, 1 + 2 + 4 + 8 = 15 for all four slots.
    EXPECT_EQ(link->sentTexts(), (Texts{"TDD 1,1,15\r\n"}));
    EXPECT_THROW(d->setRFMode(Value(CellRFMode::TX), Value::tuple({Value(1)})), TypeError);

    link->sent.clear();
    // An accepted frequency is only checked: the operating frequency stays the integer 28.
    for (const Value& f : {Value(26.5), Value(28.0), Value(29.5)}) {
        EXPECT_TRUE(d->setOperatingFreq(f).ok());
        // The type is checked as well as the value, because a float 28.0 could compare equal to
        // the integer 28.
        EXPECT_TRUE(d->freq.isInt() && d->freq == Value(28));
    }
    // Despite the word "range" in the message, the three listed values are the ones accepted: 27
    // lies between 26.5 and 29.5 and is still refused. A string gives the same error result
    // instead of raising.
    RetType wrong = d->setOperatingFreq(Value(27));
    EXPECT_EQ(wrong.code, RetCode::ERROR_FREQ_RANGE);
    EXPECT_EQ(wrong.msg, "Freq: 27 is invalid, available frequency range is [26.5, 28, 29.5]");
    EXPECT_EQ(d->setOperatingFreq(Value("28")).code, RetCode::ERROR_FREQ_RANGE);

    // Tables build up over calls: the second call asks for slot 3 alone, yet its result also holds
    // slots 1 and 2 from this one.
    d->getCaliTable(Value(ValueList{1, 2}));
    RetType table = d->getCaliTable(Value(ValueList{3}));
    const Dict& t = table.data.asDict();
    EXPECT_EQ(t.keys().list(), (ValueList{"theta_max", "1", "2", "3"}));
    EXPECT_EQ(pysem::repr(t.at(Value("3"))),
              "{'TX': {'HORIZON': [-8, 0], 'VERTICAL': [-8, 0]}, "
              "'RX': {'HORIZON': [-8, 0], 'VERTICAL': [-8, 0]}}");
    // Checking a frequency and building the tables are both local work without any command to the
    // module.
    EXPECT_TRUE(link->sent.empty());
}

}  // namespace
}  // namespace orv::drivers::trillcell
