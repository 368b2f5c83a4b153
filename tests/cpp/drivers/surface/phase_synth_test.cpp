// The generator's core from C++: quantisation bounds, quarter turns, the host-module seam
// and the command-line run. The patterns themselves are compared with their Python oracles
// in the Python tests.
#include "orv/drivers/surface/phase_synth.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv/base/host_modules.hpp"
#include "orv/drivers/surface/phase_synth_cli.hpp"
#include "orv/pysem/errors.hpp"
#include "support/captured_output.hpp"

namespace orv::drivers::surface {
namespace {

// State 1 covers delays above 90 up to and including 270; the rest is state 0. The odd-looking
// values are the next doubles above 90 and 270, so each bound is tested from both sides.
TEST(PhaseSynth, QuantisationBoundsAreOpenAt90AndClosedAt270) {
    struct Case {
        double delay;
        int bit;
    };
    for (const Case& c : std::vector<Case>{{0.0, 0},
                                           {90.0, 0},
                                           {90.00000000000001, 1},
                                           {180.0, 1},
                                           {270.0, 1},
                                           {270.00000000000006, 0},
                                           {359.9, 0},
                                           {360.0, 0}}) {
        EXPECT_EQ(phaseBit(c.delay), c.bit) << c.delay;
    }
    // The sum is wrapped by 360: -100 + -80 = -180 becomes 180, and 500 becomes 140.
    EXPECT_EQ(delayPhase(-100.0, -80.0), 180.0);
    EXPECT_EQ(delayPhase(500.0, 0.0), 140.0);
    // A sum just below zero wraps to exactly 360, which is state 0.
    EXPECT_EQ(delayPhase(-1e-14, 0.0), 360.0);
    EXPECT_EQ(phaseBit(delayPhase(-1e-14, 0.0)), 0);
}

TEST(PhaseSynth, QuarterTurns) {
    using Grid = std::vector<std::vector<int>>;
    // One turn is counter-clockwise: the last column, 3 and 6, becomes the first row, and a 2x3
    // grid becomes 3x2.
    EXPECT_EQ(rotateQuarterTurns(Grid{{1, 2, 3}, {4, 5, 6}}, 1), (Grid{{3, 6}, {2, 5}, {1, 4}}));
    // Three counter-clockwise turns equal one clockwise turn, so the first column read upwards, 3
    // and 1, becomes the first row.
    EXPECT_EQ(rotateQuarterTurns(Grid{{1, 2}, {3, 4}}, 3), (Grid{{3, 1}, {4, 2}}));
    // Rows of unequal length are cut to the shortest. Four turns restore the orientation but not
    // the lost 3, so a full circle is not a plain copy.
    EXPECT_EQ(rotateQuarterTurns(Grid{{1, 2, 3}, {4, 5}}, 4), (Grid{{1, 2}, {4, 5}}));
    // The count matters modulo 4: 4000000000001 leaves 1, a single turn. It also exceeds 32 bits,
    // so the parameter must be wider than that.
    EXPECT_EQ(rotateQuarterTurns(Grid{{1, 2}, {3, 4}}, 4000000000001), (Grid{{2, 4}, {1, 3}}));
    EXPECT_EQ(rotateQuarterTurns(Grid{}, 1), Grid{});
}

// A small complete record for the generator: one module of 4x4 elements, with both directions
// straight ahead at angle 0, 0.
Value oneModule() {
    return Dict{{"freq_hz", 28e9},
                {"element_spacing", Value::list({5.4, 5.4})},
                {"edge_gap_size", Value::list({49.8, 49.8, 49.73, 49.87})},
                {"module_mn", Value::list({1, 1})},
                {"antenna_size", Value::list({4, 4})},
                {"incident", Dict{{"angle", Value::list({0, 0})}, {"distance", 1}}},
                {"reflection", Dict{{"angle", Value::list({0, 0})}, {"distance", 1}}}};
}

// Records the modules asked for and refuses those in `absent`.
class RecordingLoader {
public:
    explicit RecordingLoader(std::vector<std::string> absent) : absent_(std::move(absent)) {
        // The loader is process-wide and keeps a pointer to this object, so the object must stay
        // where it is and outlive every lookup.
        host_modules::setLoader([this](const std::string& name) {
            // Recorded before the refusal, so a missing module also appears in the list.
            asked.push_back(name);
            for (const std::string& a : absent_) {
                if (a == name) throw ModuleNotFoundError(name);
            }
        });
    }
    // Removes the loader again; otherwise later tests would call into a destroyed object.
    ~RecordingLoader() { host_modules::setLoader(nullptr); }
    std::vector<std::string> asked;

private:
    std::vector<std::string> absent_;
};

TEST(PhaseSynth, WithoutAHostEveryModuleIsPresent) {
    EXPECT_EQ(calcNumpy(oneModule(), true, true).size(), 1u);
}

TEST(PhaseSynth, LibrariesAreLoadedBeforeTheRecordIsRead) {
    RecordingLoader loader({"matplotlib.pyplot"});
    // The empty record would raise a TypeError by itself. Getting the module error instead proves
    // that the libraries are asked for first, numpy before matplotlib.pyplot.
    EXPECT_THROW(calc(Value(), true, false, true), ModuleNotFoundError);
    EXPECT_EQ(loader.asked, (std::vector<std::string>{"numpy", "matplotlib.pyplot"}));
    EXPECT_THROW(calcMath(Value()), TypeError);  // plain mode without plot asks for nothing
    EXPECT_EQ(loader.asked.size(), 2u);
}

GeneratorOptions defaultOptions() {
    return {28,
            Value::list({1, 1}),
            Value::tuple({0, 0}),
            Value::tuple({0, 0}),
            Value::list({1, 1}),
            Value::list({49.8, 49.8, 49.73, 49.87})};
}

// Routes console output into a buffer for one run. The buffer is shared, so its text can still be
// read after the writer has been taken away.
std::string runCaptured(const GeneratorOptions& options) {
    auto printed = std::make_shared<testing::CapturedOutput>();
    console::setWriter(printed);
    runGenerator(options);
    console::setWriter(nullptr);
    return printed->text;
}

TEST(PhaseSynth, CommandLineFallsBackToPlainModeOnlyWhenALibraryIsMissing) {
    const std::string header = "(0, 0) -> (0, 0) with 1x1 modules\n";
    const std::string fallback = "Not install numpy -> use ori python package\n";
    const std::string present = runCaptured(defaultOptions());
    // The measured time between the label and the unit differs from run to run, so just the start
    // and the end are compared.
    EXPECT_TRUE(present.starts_with(header + "程式執行時間： ")) << present;
    EXPECT_TRUE(present.ends_with(" 秒\n"));

    // Installed after the first run, which therefore found all its libraries. The missing one adds
    // a notice, and the run still reaches its timing line.
    RecordingLoader loader({"matplotlib.pyplot"});
    const std::string missing = runCaptured(defaultOptions());
    EXPECT_TRUE(missing.starts_with(header + fallback + "程式執行時間： ")) << missing;
}

TEST(PhaseSynth, FileErrorsCarryTheirCode) {
    try {
        convertCsv("/nonexistent/grid.csv", "/nonexistent/out.txt");
        FAIL() << "no error";
    } catch (const OSError& e) {
        EXPECT_EQ(e.errnoValue(), 2);
        // Neither path exists, and the error names the input, so the input is opened before the
        // output.
        EXPECT_EQ(e.filename(), "/nonexistent/grid.csv");
        EXPECT_STREQ(e.what(), "[Errno 2] No such file or directory: '/nonexistent/grid.csv'");
    }
}

}  // namespace
}  // namespace orv::drivers::surface
