// The dual-polarisation beamformer's fast beam: store lines built from the tables, and the
// upload's order of checks over the fake link.
#include <gtest/gtest.h>

#include "orv/drivers/fastbeam/lobe_table_keeper.hpp"
#include "orv/drivers/quarncora/quarncora.hpp"
#include "orv/drivers/quarncora/quarncora_fastbeam_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/service/device_link.hpp"
#include "support/fake_link.hpp"

namespace orv::drivers::quarncora {
namespace {

using fastbeam::QuarnCoraLobeTableKeeper;

// The live entry a getter handed out, as its own kind.
template <class Entry>
std::shared_ptr<Entry> entryIn(const RetType& got) {
    // The cast gives a null pointer when the entry is of another kind. The pointer shares the
    // keeper's entry, so a change made through it changes the driver's table.
    return std::dynamic_pointer_cast<Entry>(got.data.asNative<fastbeam::BasePattern>());
}

// Each store line carries two table entries: line n of the phases holds entries 2n and 2n + 1. The
// third field marks the first line with 1, the last with 2 and those between with 0. Frequencies
// are sent multiplied by 1000.
TEST(QuarnCoraFastBeamLines, DefaultTablesAndEditedEntries) {
    QuarnCoraLobeTableKeeper keeper;
    std::vector<std::string> phases = phaseStoreTexts(keeper, 0);
    ASSERT_EQ(phases.size(), 256u);
    EXPECT_EQ(phases[0], "0,0,1,28000000000,0,0,28000000000,0,0");
    EXPECT_EQ(phases[1], "0,1,0,28000000000,0,0,28000000000,0,0");
    EXPECT_EQ(phases[255], "0,255,2,28000000000,0,0,28000000000,0,0");
    // The 64 gain lines are two blocks of 32, numbered 1 and 2, and both the index and the first
    // and last marks start again in the second. Each entry is an enable flag, sent inverted, then
    // the common and element words.
    std::vector<std::string> gains = gainStoreTexts(keeper, 0);
    ASSERT_EQ(gains.size(), 64u);
    EXPECT_EQ(gains[0], "0,1,0,1,1,13,13,1,13,13");
    EXPECT_EQ(gains[31], "0,1,31,2,1,13,13,1,13,13");
    EXPECT_EQ(gains[32], "0,2,0,1,1,13,13,1,13,13");

    ASSERT_TRUE(keeper
                    .setFBSBeamPattern(
                        Value(1),
                        Dict{{"freq", 27000000.5}, {"theta_phi_deg", Value::tuple({10.9, 359.7})}})
                    .ok());
    ASSERT_TRUE(keeper
                    .setFBSBeamPattern(
                        Value(2), Dict{{"freq", 27000000}, {"az_el_deg", Value::tuple({30, -10})}})
                    .ok());
    // RX entries 62 and 63 share the last line of the second block, index 31.
    for (auto [id, common] : {std::pair{62, 4.25}, {63, 3.75}}) {
        ASSERT_TRUE(keeper
                        .setTDBSBeamPattern(
                            Value(RFMode::RX), Value(id),
                            Dict{{"enable", true}, {"com_gain_db", common}, {"ele_gain_db", 5}})
                        .ok());
    }
    // The texts are built at the time of the call, so they have to be requested again after an
    // edit.
    phases = phaseStoreTexts(keeper, 0);
    EXPECT_EQ(phases[0], "0,0,1,28000000000,0,0,27000000500,10,359");
    EXPECT_EQ(phases[1], "0,1,0,27000000000,31,340,28000000000,0,0");
    // 6.5 - 4.25 = 2.25 dB is 4.5 steps, to the even 4; 2.75 dB is 5.5 steps, to 6; a gain
    // of 5 leaves 1.5 dB, the floor.
    EXPECT_EQ(gainStoreTexts(keeper, 0)[63], "0,2,31,2,0,4,3,0,6,3");
}

struct FastBeamFixture : ::testing::Test {
    std::shared_ptr<testing::FakeLink> link = std::make_shared<testing::FakeLink>();

    std::shared_ptr<QuarnCora> made(const char* firmware, const char* fpga) {
        link->reply("QUERY_FW_VERSION", RetType(RetCode::OK, std::nullopt, firmware));
        link->reply("GET_FPGA_VER", RetType(RetCode::OK, std::nullopt, fpga));
        link->reply("ExtCtrl_EN?", RetType(RetCode::OK, std::nullopt, "0"));
        auto driver = Device::create<QuarnCora>(
            DeviceArgs{"QC-1", "127.0.0.1", 16, std::make_shared<LocalLink>(link), std::nullopt});
        link->sent.clear();
        return driver;
    }
};

using QuarnCoraFastBeamTest = FastBeamFixture;

// Turning on fast parallel mode puts the device under external control. The upload passes the
// version gate first, which costs one FPGA query, and is then refused.
TEST_F(QuarnCoraFastBeamTest, UploadSendsNothingUnderExternalControlOrOnAnEntryItCannotStore) {
    auto driver = made("1.0.0.2", "0.2.4.4");
    ASSERT_TRUE(driver->setFastParallelMode(Value(true)).ok());
    link->sent.clear();
    EXPECT_EQ(driver->syncFastBeamConfig().code, RetCode::ERROR_METHOD_NOT_SUPPORT);
    EXPECT_EQ(link->sentTexts(), std::vector<std::string>{"GET_FPGA_VER\r\n"});

    ASSERT_TRUE(driver->setFastParallelMode(Value(false)).ok());
    // An entry the store line cannot carry fails before the memory is erased.
    entryIn<fastbeam::QuarnCoraFBSPattern>(driver->beamPatternMgr()->getFBSBeamPattern(Value(9)))
        ->setMode(Value("sideways"));
    link->sent.clear();
    EXPECT_THROW(driver->syncFastBeamConfig(), Error);
    // Not even the FPGA query is repeated, since its reading was kept from the first attempt.
    EXPECT_TRUE(link->sent.empty());
}

// On firmware below the gate the unreadable "x" goes unnoticed and the caller gets the support
// error. Only a driver that passes the gate goes on to read its arguments and throws.
TEST_F(QuarnCoraFastBeamTest, TheGateAnswersBeforeArgumentsAreRead) {
    auto driver = made("1.0.0.1", "0.2.4.4");
    RetType got = driver->setFastBeamPatternThetaPhi(Value("x"), Value(1), Value(2), Value(3));
    EXPECT_EQ(got.code, RetCode::ERROR_FW_NOT_SUPPORT);
    EXPECT_TRUE(link->sent.empty());
    EXPECT_THROW(made("1.0.0.2", "0.2.4.4")
                     ->setFastBeamGain(Value(0), Value("x"), Value(true), Value(0), Value(0)),
                 TypeError);
}

TEST_F(QuarnCoraFastBeamTest, SavedStateCarriesTheEditedEntries) {
    auto driver = made("1.0.0.2", "0.2.4.4");
    // The key is missing until the tables are first used, so a driver that never touched fast beam
    // saves nothing for it.
    EXPECT_FALSE(driver->extraState().contains(Value("fast_beam_entries")));  // none made yet
    ASSERT_TRUE(
        driver->setFastBeamGain(Value(RFMode::RX), Value(5), Value(true), Value(3), Value(4)).ok());
    const Dict state = driver->extraState();
    auto restored = made("1.0.0.2", "0.2.4.4");
    restored->restoreExtraState(state);
    // The entry was stored under RFMode::RX and is fetched here by the number 1, which names the
    // same table.
    auto gain = entryIn<fastbeam::QuarnCoraTDBSPattern>(
        restored->beamPatternMgr()->getTDBSBeamPattern(Value(1), Value(5)));
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->comGainDb(), Value(3));
    EXPECT_EQ(gain->eleGainDb(), Value(4));
    EXPECT_TRUE(pysem::truthy(gain->enable()));
}

}  // namespace
}  // namespace orv::drivers::quarncora
