/*
 * Builds the generator's input record from parsed options and times one run. runGenerator prints a
 * header, lets commandLineConfig choose a preset by frequency and fill the record, then computes
 * in array mode or, when a host library is missing, in plain mode.
 */
#include "orv/drivers/surface/phase_synth_cli.hpp"

#include <chrono>
#include <string>

#include "orv/base/host_modules.hpp"
#include "orv/drivers/surface/phase_synth.hpp"
#include "orv/log/console.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::surface {

namespace {

// Element spacing in mm, as the record's other lengths: the 3.5 GHz modules are larger.
constexpr double kSpacingMm = 5.4;
constexpr double kLowBandSpacingMm = 27.0;
constexpr int kAntennaSize = 32;
constexpr int kLowBandAntennaSize = 10;
// Compared for equality, so exactly 3.5 selects the 27 mm, 10 x 10 preset and 3.6 already gets the
// 5.4 mm, 32 x 32 one.
constexpr double kLowBandGhz = 3.5;

const Value& at(const Value& seq, std::size_t i) {
    if (!seq.isSequence()) throw TypeError("'" + seq.typeName() + "' object is not subscriptable");
    if (i >= seq.items().size()) throw IndexError(seq.typeName() + " index out of range");
    return seq.items()[i];
}

// Entries past the second are dropped, so a three-value angle passes here although the record
// reader insists on exactly two.
Value pairOf(const Value& seq) { return Value::tuple({at(seq, 0), at(seq, 1)}); }

double wallClockSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string headerLine(const GeneratorOptions& o) {
    // The angle and module options are first indexed here, so one that is too short throws before
    // the header is printed.
    return pysem::str(pairOf(o.inc)) + " -> " + pysem::str(pairOf(o.ref)) + " with " +
           pysem::str(at(o.moduleMn, 0)) + "x" + pysem::str(at(o.moduleMn, 1)) + " modules";
}

}  // namespace

Value commandLineConfig(const GeneratorOptions& o) {
    const bool lowBand = o.freq.isNumber() && o.freq.asFloat() == kLowBandGhz;
    const double spacing = lowBand ? kLowBandSpacingMm : kSpacingMm;
    const int size = lowBand ? kLowBandAntennaSize : kAntennaSize;
    // Only the kind is checked here; whether there are four numbers is settled when readGeometry
    // reads entries 0 to 3.
    if (!o.edgeGapSize.isSequence()) {
        throw TypeError("'" + o.edgeGapSize.typeName() + "' object is not iterable");
    }
    return Dict{
        {"freq_hz", o.freq.asFloat() * 1000000000.0},
        {"element_spacing", Value::list({spacing, spacing})},
        {"edge_gap_size", Value(o.edgeGapSize.items())},
        {"module_mn", pairOf(o.moduleMn)},
        {"antenna_size", Value::list({size, size})},
        {"incident", Dict{{"angle", pairOf(o.inc)}, {"distance", at(o.feed, 0)}}},
        {"reflection", Dict{{"angle", pairOf(o.ref)}, {"distance", at(o.feed, 1)}}},
    };
}

void runGenerator(const GeneratorOptions& options) {
    const double start = wallClockSeconds();
    console::printLine(headerLine(options));
    const Value config = commandLineConfig(options);
    try {
        host_modules::require("numpy");
        // The plot flag makes calc load the plotting library too, so its absence leads to the same
        // fallback as numpy's. Both loads precede the computation, so the fallback repeats no
        // work. Other errors, such as a TypeError from the record, leave the function without an
        // elapsed time being printed.
        calcNumpy(config, true, true);
    } catch (const ModuleNotFoundError&) {
        console::printLine("Not install numpy -> use ori python package");
        calcMath(config);
    }
    const double elapsed = wallClockSeconds() - start;
    console::printLine("程式執行時間： " + pysem::floatRepr(elapsed) + " 秒");
}

}  // namespace orv::drivers::surface
