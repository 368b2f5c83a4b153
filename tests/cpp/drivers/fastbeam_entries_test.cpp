// Fast-beam entries and tables as a C++ driver uses them.
#include <gtest/gtest.h>

#include "orv/drivers/fastbeam/lobe_shapes.hpp"
#include "orv/drivers/fastbeam/lobe_table_keeper.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::fastbeam {
namespace {

// Pins down how beam entries convert, check and store what they are given, and how a table keeper
// hands them out. refusal() runs one call and gives back the text of its ValueError, so tests
// compare whole messages; it returns an empty string when nothing is thrown and lets other
// exceptions through, which is why TypeError cases use EXPECT_THROW instead. Several checks
// compare repr text, because 28000000 and 28000000.0 differ there.
std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const ValueError& e) {
        return e.what();
    }
    return "";
}

TEST(LobeShapes, NumbersKeepTheirKindInFieldsAndMessages) {
    auto entry = QuarnCoraFBSPattern::create(7);
    EXPECT_EQ(pysem::repr(Value(entry->serialize())),
              "{'config_id': 7, 'freq': 28000000.0, 'theta': 0, 'phi': 0}");
    EXPECT_EQ(refusal([&] { entry->setFreq(29000001); }),
              "Frequency must be 26000000-29000000 kHz, got 29000001");
    EXPECT_EQ(refusal([&] { entry->setFreq(25999999.5); }),
              "Frequency must be 26000000-29000000 kHz, got 25999999.5");
    EXPECT_EQ(refusal([&] {
                  entry->setAzElDeg(Value::tuple({61, 0}));
              }),
              "Azimuth must be -60 to 60, got 61");
    EXPECT_THROW(entry->setFreq("28000000"), TypeError);
    EXPECT_EQ(pysem::repr(entry->freq()), "28000000.0");
}

TEST(LobeShapes, PhaseUpdateChecksEverythingBeforeStoring) {
    auto entry = QuarnCoraFBSPattern::create(1);
    const auto before = entry->serialize();
    EXPECT_EQ(refusal([&] {
                  // The frequency is valid and only theta is out of range, so an unchanged entry
                  // proves that nothing is stored until the whole update has passed.
                  entry->updateElement(
                      Dict{{"freq", 27000000}, {"theta_phi_deg", Value::tuple({95, 0})}});
              }),
              "Theta must be 0 to 90, got 95");
    EXPECT_TRUE(Value(entry->serialize()) == Value(before));
    EXPECT_THROW(entry->updateElement(Dict{{"freq", 27000000}, {"mode", 1}}), TypeError);
    // Giving the other angle pair switches the mode and drops theta and phi.
    entry->updateElement(Dict{{"freq", 27000000}, {"az_el_deg", Value::tuple({-5, 5})}});
    EXPECT_TRUE(entry->mode() == Value(BeamMode::AZ_EL));
    EXPECT_FALSE(entry->thetaPhiDeg().has_value());
    EXPECT_TRUE(QuarnCoraFBSPattern::fromDict(entry->serialize())->equals(*entry));
}

TEST(LobeShapes, GainUpdateAssignsInOrderUntilARefusal) {
    auto entry = QuarnCoraTDBSPattern::create(2);
    EXPECT_EQ(
        refusal([&] {
            // The entry's own order decides, not the Dict's: enable comes last here yet is stored,
            // while ele_gain_db comes first yet stays 0, because the refusal of com_gain_db falls
            // between them.
            entry->updateElement(Dict{{"ele_gain_db", 1.9}, {"com_gain_db", 9}, {"enable", true}});
        }),
        "Com gain must be 0-5, got 9.0");
    EXPECT_TRUE(entry->enable() == Value(true));
    EXPECT_TRUE(entry->eleGainDb() == Value(0));
    // Gains are cut to whole numbers, not rounded: 4.9 becomes 4.
    entry->updateElement(Dict{{"ele_gain_db", 4.9}});
    EXPECT_EQ(pysem::repr(entry->eleGainDb()), "4");
}

TEST(LobeTableKeeper, PresetHandsOutLiveTypedEntries) {
    QuarnCoraLobeTableKeeper keeper;
    RetType got = keeper.getTDBSBeamPattern(Value(RFMode::RX), 63);
    ASSERT_TRUE(got.ok());
    auto gain = std::dynamic_pointer_cast<QuarnCoraTDBSPattern>(got.data.asNative<BasePattern>());
    ASSERT_NE(gain, nullptr);
    // gain was fetched before this update, so seeing enable change through it proves that the
    // keeper edits its entry in place.
    EXPECT_TRUE(keeper.setTDBSBeamPattern(1, 63, Dict{{"enable", true}}).ok());
    EXPECT_TRUE(gain->enable() == Value(true));
    RetType refused = keeper.getFBSBeamPattern(512);
    EXPECT_EQ(refused.code, RetCode::ERROR_BF_BEAM);
    EXPECT_EQ(*refused.msg, "Invalid FBS beam id: 512");
    EXPECT_EQ(keeper.modeList().size(), 2u);
}

}  // namespace
}  // namespace orv::drivers::fastbeam
