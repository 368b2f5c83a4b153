/*
 * Turns requested gains in dB and phases in degrees into the module's register steps.
 * configurationSteps walks both polarisations and each IC of one chain; convertIc adds the kit and
 * calibration offsets to the phases, and icSteps checks the gains and splits them between a common
 * and an element part. Accepted steps are written into the device tree, and each IC leaves a
 * report. The first refusal ends the walk, with the steps of the ICs before it already written, so
 * a caller must look at the failure before using the tree.
 */
#include "orv/drivers/trillcell/trillcell_steps.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "orv/drivers/quarn/quarn_config.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/text/lasting.hpp"

namespace orv::drivers::trillcell {

namespace {

constexpr double kStepsPerDb = 2.0;  // 0.5 dB steps
// Beyond this a truncated value is far outside every step range; it is kept from overflowing.
constexpr double kTruncationLimit = 4.0e18;

// Dictionary keys of the trees, made once: a lookup then builds no key.
const Lasting<Value> kDrKey{"DR"};
const Lasting<Value> kDisableKey{"DISABLE"};
const Lasting<Value> kPhaseKey{"PHASE"};
const Lasting<Value> kGainKey{"GAIN"};
const Lasting<Value> kComStepKey{"COM_STEP"};
const Lasting<Value> kOffsetKey{"OFFSET"};
const Lasting<Value> kComDrKey{"COMDR"};
const Lasting<Value> kEleDrKey{"ELEDR"};
// Same order as kPolarisations, because configurationSteps uses one index for both.
const Lasting<std::array<Value, 2>> kPolarisationKeys{
    std::array<Value, 2>{Value(kPolarisations[0]), Value(kPolarisations[1])}};

// int(x) of a float as Python takes it: toward zero, refused when not finite.
std::int64_t truncated(double x) {
    if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(x)) throw OverflowError("cannot convert float infinity to integer");
    const double t = std::trunc(x);
    // The limit lies well inside the 64-bit range, so the cast is defined and elementStep can
    // still subtract the result from 15 without overflow. The step check then refuses such a
    // value.
    if (t > kTruncationLimit) return static_cast<std::int64_t>(kTruncationLimit);
    if (t < -kTruncationLimit) return static_cast<std::int64_t>(-kTruncationLimit);
    return static_cast<std::int64_t>(t);
}

// A number of a user or calibration tree; anything else is refused as Python's arithmetic
// would refuse it.
double number(const Value& v) {
    if (!v.isNumber()) {
        throw TypeError("unsupported operand type(s) for +: '" + v.typeName() + "' and 'float'");
    }
    return v.asFloat();
}

// The channel values of one IC, field[c][i], with Python's index rules on both levels.
const ValueList& channelsOf(const Value& field, std::int64_t c, std::int64_t i) {
    const Value& channels = quarn::at(quarn::at(field, c), i);
    if (!channels.isSequence()) {
        throw TypeError("'" + channels.typeName() + "' object is not subscriptable");
    }
    return channels.items();
}

// The writable twin of the function above: it returns a reference into the tree, so assigning to
// its elements changes the device configuration in place.
ValueList& channelsOf(Value& field, std::int64_t c, std::int64_t i) {
    Value& channels = quarn::at(quarn::at(field, c), i);
    if (!channels.isSequence()) {
        throw TypeError("'" + channels.typeName() + "' object is not subscriptable");
    }
    return channels.items();
}

template <class List>
auto& nth(List& list, std::int64_t n) {
    // Checks the upper end only; callers pass loop counters that start at 0, so a negative index
    // does not arise.
    if (n >= static_cast<std::int64_t>(list.size())) throw IndexError("list index out of range");
    return list[static_cast<std::size_t>(n)];
}

std::string oneDecimal(double x) { return fmt::format("{:.1f}", x); }

// The gain tests of an IC, in the order they refuse.
bool refused(IcSteps& s, const IcRanges& r, const std::string& traceName) {
    // Gains equal to either end are accepted. With a range of 10 to 30, gains from 12 to 31 are
    // refused.
    if (s.lowest < r.drLow || r.drHigh < s.highest) {
        s.failure = IcFailure::Range;
        s.message = "[" + traceName + "] Invalid gain range {" + oneDecimal(s.lowest) + " ~ " +
                    oneDecimal(s.highest) + "} between DR: " + pysem::str(*r.dr);
        return true;
    }
    // A spread equal to eleDR still passes; only a wider one is refused.
    if (s.highest - s.lowest > r.eleDR) {
        s.failure = IcFailure::Spread;
        s.message = traceName + ": Invalid gain range {" + oneDecimal(s.lowest) + " ~ " +
                    oneDecimal(s.highest) +
                    "} due to exceed the eleDR: " + fmt::format("{:f}", r.eleDR);
        return true;
    }
    return false;
}

// Steps 0 and 15 are both valid.
bool outsideSteps(std::int64_t step) { return step < 0 || step > kMaxGainStep; }

IcRanges rangesOf(const Value& polDR, const Value& entry) {
    IcRanges r;
    // Stored as a pointer for the refusal text, so polDR must outlive the ranges.
    r.dr = &polDR;
    r.drLow = pysem::toFloat(quarn::at(polDR, 0));
    r.drHigh = pysem::toFloat(quarn::at(polDR, 1));
    const Value& com = pyops::item(entry, *kComDrKey);
    r.comLow = number(quarn::at(com, 0));
    r.comHigh = number(quarn::at(com, 1));
    r.eleDR = number(pyops::item(entry, *kEleDrKey));
    return r;
}

}  // namespace

double wrappedDegrees(double sum) {
    // Rounding has to come before the modulo: 359.96 becomes 360.0 and then 0, whereas the reverse
    // order would leave 360.0 and produce a step of 64. A negative sum wraps upwards, -10 to 350.
    const double d = pysem::mod(pysem::round(sum, 1), static_cast<double>(kFullTurn));
    return d == 0.0 ? 0.0 : d;  // no negative zero in the log
}

// 90 degrees give step 16 and so do 95, since 16.9 is cut. Input below 360 stays at 63 or less.
std::int64_t phaseStep(double degrees) { return truncated(degrees / kPhaseStepDegrees); }

// With a top of 20 dB, a gain of 17.3 is 2.7 dB lower, which is 5.4 half-dB steps and gives 5.
std::int64_t stepsBelow(double top, double gain) { return truncated((top - gain) * kStepsPerDb); }

std::int64_t elementStep(double gain, double commonGain) {
    // A channel 3 dB above the common gain gets 15 - 6 = 9. At 7.5 dB the step reaches 0, and 8 dB
    // gives -1, which icSteps refuses.
    return kMaxGainStep - truncated((gain - commonGain) * kStepsPerDb);
}

IcSteps icSteps(const std::vector<double>& gains, const std::vector<double>& phaseSums,
                const IcRanges& ranges, const std::string& traceName) {
    IcSteps s;
    s.degrees.reserve(phaseSums.size());
    s.phase.reserve(phaseSums.size());
    s.aboveCommon.reserve(gains.size());
    s.element.reserve(gains.size());
    // The phase count drives the loop, so gains must hold at least as many entries.
    for (std::size_t n = 0; n < phaseSums.size(); ++n) {
        const double deg = wrappedDegrees(phaseSums[n]);
        s.degrees.push_back(deg);
        s.phase.push_back(phaseStep(deg));
        if (gains[n] < s.lowest) s.lowest = gains[n];
        if (gains[n] > s.highest) s.highest = gains[n];
    }
    // Phases and gain bounds are complete by now, so the report of a refused IC still shows them,
    // though its gain steps are missing.
    if (refused(s, ranges, traceName)) return s;
    // Above the common arm's top, the elements carry the rest of the gain.
    s.comGain = s.lowest > ranges.comHigh ? ranges.comHigh : s.lowest;
    // With comHigh at 20, gains of 17 and 18 give a common gain of 17, common step 6 and element
    // steps 15 and 13. Gains of 22 and 23 hold the common gain at 20 with step 0, and the elements
    // take 11 and 9.
    s.comStep = stepsBelow(ranges.comHigh, s.comGain);
    // A lowest gain 8 dB below comHigh needs step 16 and is refused; 7.5 dB needs 15 and passes.
    if (outsideSteps(s.comStep)) {
        s.failure = IcFailure::CommonStep;
        s.message = traceName + ": Invalid com step";
        return s;
    }
    for (double g : gains) {
        s.aboveCommon.push_back(g - s.comGain);
        s.element.push_back(elementStep(g, s.comGain));
        // The step is stored before it is tested, so the refused one is the last element of the
        // report.
        if (outsideSteps(s.element.back())) {
            s.failure = IcFailure::ElementStep;
            s.message = traceName + ": Invalid element step: " + std::to_string(s.element.back());
            return s;
        }
    }
    return s;
}

namespace {

// One polarisation's branches of the user and the device tree.
struct Branches {
    // All members are references into trees owned elsewhere, so a Branches must not outlive them.
    const Value& disable;
    const Value& phases;
    const Value& gains;
    const Value& kit;  // the selected kit's phase offsets of this polarisation
    Value& written;
};

// The phase sums and gains of IC i, converted; the device branch takes the steps unless
// the IC was refused.
IcSteps convertIc(const Branches& b, const Value& polDR, const Value& entry,
                  const ChainContext& chain, std::int64_t i, const std::string& traceName) {
    const std::int64_t c = chain.chain;
    const Value& offsets = pyops::item(entry, *kOffsetKey);
    const ValueList& requestedPhases = channelsOf(b.phases, c, i);
    const ValueList& requestedGains = channelsOf(b.gains, c, i);
    const auto channels = static_cast<std::size_t>(chain.channelsPerIc);
    std::vector<double> gains;
    std::vector<double> sums;
    gains.reserve(channels);
    sums.reserve(channels);
    for (std::int64_t n = 0; n < chain.channelsPerIc; ++n) {
        // The kit offsets run through the whole chain while the calibration offsets restart at
        // each IC: with four channels per IC, channel 1 of IC 2 reads kit entry 9 but calibration
        // entry 1.
        sums.push_back(number(nth(requestedPhases, n)) +
                       number(quarn::at(b.kit, i * chain.channelsPerIc + n)) +
                       number(quarn::at(offsets, n)));
        gains.push_back(number(nth(requestedGains, n)));
    }
    IcSteps steps = icSteps(gains, sums, rangesOf(polDR, entry), traceName);
    // Returning before the first write leaves the device values of a refused IC as they were.
    if (steps.failure != IcFailure::None) return steps;
    const ValueList& flags = channelsOf(b.disable, c, i);
    ValueList& flagsOut = channelsOf(pyops::item(b.written, *kDisableKey), c, i);
    ValueList& gainsOut = channelsOf(pyops::item(b.written, *kGainKey), c, i);
    ValueList& phasesOut = channelsOf(pyops::item(b.written, *kPhaseKey), c, i);
    for (std::int64_t n = 0; n < chain.channelsPerIc; ++n) {
        const auto k = static_cast<std::size_t>(n);
        // The disable flags are copied from the request unchanged; gains and phases are stored as
        // steps.
        nth(flagsOut, n) = nth(flags, n);
        nth(gainsOut, n) = Value(steps.element[k]);
        nth(phasesOut, n) = Value(steps.phase[k]);
    }
    // The common step belongs to the IC as a whole, so it sits directly at [c][i] and not in a
    // channel list.
    quarn::at(quarn::at(pyops::item(b.written, *kComStepKey), c), i) = Value(steps.comStep);
    return steps;
}

}  // namespace

ConfigSteps configurationSteps(const Value& user, Value device, const ChainContext& chain,
                               const std::string& traceName) {
    // The device tree is moved into the result first, because the branches below refer into
    // out.device and write there.
    ConfigSteps out{std::move(device), {}, std::nullopt};
    out.reports.reserve(static_cast<std::size_t>(2 * chain.ics));
    const Value modeKey(chain.mode);
    const Value& dr = pyops::item(pyops::item(chain.caliTable, *kDrKey), modeKey);
    const Value& kitOffsets = pyops::item(chain.kit, Value("OFFSET_" + chain.mode));
    for (std::size_t pol = 0; pol < 2; ++pol) {
        const Value& key = (*kPolarisationKeys)[pol];
        const Value& polDR = pyops::item(dr, key);
        const Value& requested = pyops::item(user, key);
        const Branches branches{pyops::item(requested, *kDisableKey),
                                pyops::item(requested, *kPhaseKey),
                                pyops::item(requested, *kGainKey), pyops::item(kitOffsets, key),
                                pyops::item(out.device, key)};
        for (std::int64_t i = 0; i < chain.ics; ++i) {
            // Boards are counted from 1 and ICs from 0, so IC 0 reads BOARD_1.
            const Value& board =
                pyops::item(chain.caliTable, Value("BOARD_" + std::to_string(i + 1)));
            const Value& entry = pyops::item(pyops::item(board, modeKey), key);
            IcSteps steps = convertIc(branches, polDR, entry, chain, i, traceName);
            const bool refusedHere = steps.failure != IcFailure::None;
            // The message is copied here because the next line moves the steps into the report.
            if (refusedHere) out.failure = steps.message;
            out.reports.push_back({kPolarisations[pol], i, &polDR, std::move(steps)});
            // Returning after the report is stored makes the refused IC the last one in the list.
            if (refusedHere) return out;
        }
    }
    return out;
}

std::string icCommonArgument(std::int64_t boardIdx, std::int64_t icMode, std::int64_t ab,
                             std::int64_t step) {
    // Values are written as given, without a range check, so the caller must pass a valid step.
    return fmt::format("{},{},{},{}", boardIdx, icMode, ab, step);
}

std::string allCommonArgument(std::int64_t icMode, std::int64_t ab, std::int64_t step) {
    // There is no board field here, so three values go out instead of four, such as 2,1,6.
    return fmt::format("{},{},{}", icMode, ab, step);
}

}  // namespace orv::drivers::trillcell
