// The beamformer's gain-range checks against calibration ranges set by the test: exact
// messages of every refusal, on one polarisation and on two.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "orv/base/working_dirs.hpp"
#include "orv/drivers/quarn/quarn_models.hpp"
#include "orv/json/json.hpp"
#include "orv/log/log.hpp"
#include "orv/tables/cali_manager.hpp"
#include "support/fake_link.hpp"

namespace orv::drivers::quarn {
namespace {

// Board 1 of every unit: COMDR [-6.5, 10.0] with ELEDR 7.0; board 2 the same range with
// ELEDR 3.5, so total gains reach 13.5 dB. On two polarisations VERTICAL's common range
// starts at -2.0 and its DR at -8.0.
std::string boardText(int board, bool dual) {
    // Gives one member of the table's JSON object, without outer braces, for tableText to join on
    // with a comma.
    const std::string ele = board == 2 ? "3.5" : "7.0";
    // Left without its closing brace on purpose: the single form still appends COMSTEPDR and the
    // dual form closes it before VERTICAL. Board 2 alone becomes {"COMDR": [-6.5, 10.0], "ELEDR":
    // 3.5, "COMSTEPDR": {}}.
    const std::string one = R"({"COMDR": [-6.5, 10.0], "ELEDR": )" + ele;
    const std::string mode = dual ? R"({"HORIZON": )" + one +
                                        R"(}, "VERTICAL": {"COMDR": [-2.0, 10.0], "ELEDR": )" +
                                        ele + "}}"
                                  : one + R"(, "COMSTEPDR": {}})";
    return R"("BOARD_)" + std::to_string(board) + R"(": {"TX": )" + mode + R"(, "RX": )" + mode +
           "}";
}

// The object stays open while the four boards are added and is closed at the return. DR sits
// beside the boards, not inside them, so it applies to the whole unit.
std::string tableText(bool dual) {
    std::string t = dual ? R"({"DR": {"TX": {"HORIZON": [-10.0, 5.0], "VERTICAL": [-8.0, 5.0]},
                                  "RX": {"HORIZON": [-12.0, 5.0], "VERTICAL": [-12.0, 5.0]}})"
                         : R"({"DR": {"TX": [-10.0, -5.0], "RX": [-12.0, -6.0]})";
    for (int b = 1; b <= 4; ++b) t += ", " + boardText(b, dual);
    return t + "}";
}

class QuarnChecks : public ::testing::Test {
protected:
    // Builds an initialised device over a fake link and hands it the test's calibration table. The
    // dual flag must choose both the polarisation count and the table, since a dual table has one
    // more level, keyed by polarisation.
    std::shared_ptr<QuarnAlto28A> make(bool dual) {
        auto link = std::make_shared<orv::testing::FakeLink>();
        // The scripted answer to INIT, which lets the initialisation below succeed without an
        // instrument.
        link->reply("INIT", RetType(RetCode::OK, std::nullopt, Value(std::int64_t{0})));
        auto d = Device::create<QuarnAlto28A>(DeviceArgs{
            "SN7", Value("127.0.0.1"), static_cast<std::int64_t>(QEXDevType::DEV_QUARN_ALTO_28A),
            std::make_shared<LocalLink>(link), std::nullopt});
        if (dual) d->numPolarization = 2;
        // EXPECT and not ASSERT, because googletest's fatal assertions can only be used in
        // functions that return void.
        EXPECT_TRUE(d->instanceInit(Value(false)).ok());
        d->caliMgt()->setCaliTable(json::loads(tableText(dual)));
        return d;
    }
    // googletest makes a new fixture for each test, so the sink starts empty; TearDown detaches it
    // so that later tests do not log into it.
    void SetUp() override { log::setSink(sink); }
    void TearDown() override { log::setSink(nullptr); }

    std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
};

const Value TX(RFMode::TX);
// Stands for an argument left out: no common gain, or no polarisation.
const Value kNone;
const Value H(POLARIZATION::HORIZON);
const Value V(POLARIZATION::VERTICAL);
const Value DUAL(POLARIZATION::DUAL);

Value gains(std::initializer_list<Value> values) { return Value(ValueList(values)); }
// Two overloads keep integers and floats apart, which the messages show: -20 is printed as -20 and
// -12.5 as -12.5. A bare int literal would be ambiguous between them, hence the casts to int64
// below.
Value n(double v) { return Value(v); }
Value n(std::int64_t v) { return Value(v); }

using Check = std::function<RetType(Quarn&)>;

struct Case {
    const char* what;
    bool dual;
    Check check;
    std::string message;  // empty: the check passes
};

TEST_F(QuarnChecks, RefusalsCarryTheirExactMessages) {
    const Value b0(std::int64_t{0});
    const Value b1(std::int64_t{1});
    // The helpers return closures that run long after the helper has ended, so the inner lambdas
    // capture by value; references to the parameters would dangle.
    auto common = [&](Value g, Value polar = Value()) {
        return [=](Quarn& d) { return d.checkCommonGain(TX, b0, g, polar); };
    };
    // The presence of a common gain changes what the list means. With one, the values are element
    // gains, held between 0 and ELEDR. Without one, they are total gains: their spread may not
    // exceed ELEDR, and each must lie between the bottom of COMDR and its top plus ELEDR.
    auto ic = [&](Value board, Value list, Value com, Value polar = Value()) {
        return [=](Quarn& d) { return d.checkIcChannelGain(TX, board, list, com, polar); };
    };
    auto dr = [&](Value g, Value polar = Value()) {
        return [=](Quarn& d) { return d.checkDR(TX, g, polar); };
    };
    // Boards are passed from 0 but named from 1, so b0 reads BOARD_1. The order of tests shows in
    // the spread cases: -20 and -12.5 differ by 7.5, over 7.0, and are refused for that; -20 and
    // -13.5 differ by 6.5 and only then fail the lower bound. On b1 the top is 10.0 + 3.5 = 13.5,
    // so 14 is refused. NaN slips past the range because its comparisons are false, and is caught
    // by the grid. Messages print one decimal: 10.25 appears as 10.2.
    const std::vector<Case> cases{
        {"common gain above the range", false, common(n(std::int64_t{12})),
         "Board_1: common_gain:12.0 not in range([-6.5, 10.0])!"},
        {"range is tested before the grid", false, common(n(10.25)),
         "Board_1: common_gain:10.2 not in range([-6.5, 10.0])!"},
        {"common gain off the grid", false, common(n(3.25)),
         "Board_1: common_gain:3.2 must be multiples of 0.5 db!"},
        {"common gain at either end", false, common(n(-6.5)), ""},
        {"negative half steps are on the grid", false, common(n(-3.5)), ""},
        {"element gain below 0", false, ic(b0, gains({n(-0.5), n(3.0)}), n(2.0)),
         "CheckELEDR: -0.5 lower than 0"},
        {"element gain above the limit", false, ic(b0, gains({n(1.0), n(7.5)}), n(2.0)),
         "CheckELEDR: 7.5 exceed the max limit: 7.0"},
        {"element gains at the limit", false, ic(b0, gains({n(std::int64_t{0}), n(7.0)}), n(2.0)),
         ""},
        {"a refused common gain comes first", false, ic(b0, gains({n(9.0)}), n(12.0)),
         "Board_1: common_gain:12.0 not in range([-6.5, 10.0])!"},
        {"spread above the limit", false, ic(b0, gains({n(std::int64_t{-20}), n(-12.5)}), kNone),
         "CheckELEDR: Difference of ELE gains: [-20, -12.5] are over the range: 7.0"},
        {"spread passes, range does not", false,
         ic(b0, gains({n(std::int64_t{-20}), n(-13.5)}), kNone),
         "CheckGainRange: -20.000000 < min gain(-6.5) in TX mode"},
        {"total gain above COMDR top + ELEDR", false,
         ic(b1, gains({n(std::int64_t{14}), n(13.5), n(12.0), n(13.0)}), kNone),
         "CheckGainRange: 14.000000 > max gain(13.5) in TX mode"},
        {"total gains at the top", false,
         ic(b1, gains({n(13.5), n(13.5), n(12.0), n(13.0)}), kNone), ""},
        {"total gain below COMDR", false,
         ic(b1, gains({n(-7.0), n(-6.5), n(-6.5), n(-5.0)}), kNone),
         "CheckGainRange: -7.000000 < min gain(-6.5) in TX mode"},
        {"beam gain below DR", false, dr(n(-12.0)), "[HORIZON] Gain:-12.0 < Min DR:-10.0"},
        {"beam gain above DR", false, dr(n(-4.5)), "[HORIZON] Gain:-4.5 > Max DR:-5.0"},
        {"beam gain at DR's ends", false, dr(n(std::int64_t{-10})), ""},
        {"a negative beam gain off the grid", false, dr(n(-7.25)),
         "Gain:-7.2 must be multiples of 0.5 db!"},
        {"NaN passes the range, not the grid", false, dr(n(std::nan(""))),
         "Gain:nan must be multiples of 0.5 db!"},
        {"a common NaN is off the grid too", false, common(n(std::nan(""))),
         "Board_1: common_gain:nan must be multiples of 0.5 db!"},
        {"both polarisations, VERTICAL refuses", true, dr(n(-9.0), DUAL),
         "[VERTICAL] Gain:-9.0 < Min DR:-8.0"},
        {"beam gain off the grid", true, dr(n(3.25), H), "Gain:3.2 must be multiples of 0.5 db!"},
        {"the polarisation's own common range", true, common(n(-3.0), V),
         "Board_1: common_gain:-3.0 not in range([-2.0, 10.0])!"},
        {"no polarisation: every one is checked", true, ic(b0, gains({n(-4.0), n(-3.0)}), kNone),
         "CheckGainRange: -4.000000 < min gain(-2.0) in TX mode"},
        {"HORIZON alone passes", true, ic(b0, gains({n(-4.0), n(-3.0)}), kNone, H), ""},
        {"a mode without DR", true,
         [](Quarn& d) { return d.checkDR(Value(CellRFMode::STANDBY), Value(0.0), Value()); },
         "DR not support for STANDBY mode"},
    };
    // One device of each kind serves the whole table, so a check must not leave anything behind
    // that alters the next one.
    auto single = make(false);
    auto dual = make(true);
    for (const Case& c : cases) {
        // Adds the case's description to a failure, which would otherwise show only the shared
        // line in this loop.
        SCOPED_TRACE(c.what);
        RetType r = c.check(c.dual ? *dual : *single);
        if (c.message.empty()) {
            EXPECT_TRUE(r.ok()) << r.str();
            // An accepted case has no message to compare and says nothing about the log.
            continue;
        }
        EXPECT_EQ(r.code, RetCode::ERROR_BF_GAIN);
        EXPECT_EQ(r.msg, c.message);
        // Reads the newest entry, so the refusal has to be the last thing the check logs.
        EXPECT_EQ(sink->entries().back().message, c.message);  // logged as answered
        EXPECT_EQ(sink->entries().back().level, log::ERROR);
    }
}

TEST_F(QuarnChecks, AnAcceptedListComesBackAndTheTraceNameStays) {
    auto d = make(false);
    // Total gains for board 2, exactly at its limit of 13.5 and with a spread of 1.5, so the list
    // passes each test and is returned as given.
    const Value list = gains({n(13.5), n(13.5), n(12.0), n(13.0)});
    RetType r = d->checkIcChannelGain(TX, Value(std::int64_t{1}), list, kNone, kNone);
    EXPECT_EQ(r.data, list);
    // The name set by the last inner check is still in force after the return; the outer check
    // does not put its own back.
    EXPECT_EQ(trace_name::get(), "CheckGainRange");
}

}  // namespace
}  // namespace orv::drivers::quarn
