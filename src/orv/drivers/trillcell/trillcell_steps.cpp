#include "orv/drivers/trillcell/trillcell_steps.hpp"

#include <fmt/format.h>

#include <cmath>

#include "orv/base/errors.hpp"
#include "orv/base/pytext.hpp"
#include "orv/drivers/quarn/quarn_config.hpp"

namespace orv::drivers::trillcell {

namespace {

constexpr double kFullTurn = 360.0;
constexpr double kStepsPerDb = 2.0;  // 0.5 dB steps
// Beyond this a truncated value is far outside every step range; it is kept from overflowing.
constexpr double kTruncationLimit = 4.0e18;

const char* const kPolarisations[] = {"HORIZON", "VERTICAL"};

// int(x) of a float as Python takes it: toward zero, refused when not finite.
std::int64_t truncated(double x) {
    if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(x)) throw OverflowError("cannot convert float infinity to integer");
    const double t = std::trunc(x);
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

const Value& cell(const Value& field, std::int64_t c, std::int64_t i, std::int64_t n) {
    return quarn::at(quarn::at(quarn::at(field, c), i), n);
}

Value& cell(Value& field, std::int64_t c, std::int64_t i, std::int64_t n) {
    return quarn::at(quarn::at(quarn::at(field, c), i), n);
}

std::string oneDecimal(double x) { return fmt::format("{:.1f}", x); }

// The gain tests of an IC, in the order they refuse.
bool refused(IcSteps& s, const IcRanges& r, const std::string& traceName) {
    if (s.lowest < r.drLow || r.drHigh < s.highest) {
        s.failure = IcFailure::Range;
        s.message = "[" + traceName + "] Invalid gain range {" + oneDecimal(s.lowest) + " ~ " +
                    oneDecimal(s.highest) + "} between DR: " + r.drText;
        return true;
    }
    if (s.highest - s.lowest > r.eleDR) {
        s.failure = IcFailure::Spread;
        s.message = traceName + ": Invalid gain range {" + oneDecimal(s.lowest) + " ~ " +
                    oneDecimal(s.highest) +
                    "} due to exceed the eleDR: " + fmt::format("{:f}", r.eleDR);
        return true;
    }
    return false;
}

bool outsideSteps(std::int64_t step) { return step < 0 || step > kMaxGainStep; }

IcRanges rangesOf(const Value& polDR, const Value& entry) {
    IcRanges r;
    r.drLow = py::toFloat(quarn::at(polDR, 0));
    r.drHigh = py::toFloat(quarn::at(polDR, 1));
    r.drText = py::str(polDR);
    const Value& com = quarn::item(entry, "COMDR");
    r.comLow = number(quarn::at(com, 0));
    r.comHigh = number(quarn::at(com, 1));
    r.eleDR = number(quarn::item(entry, "ELEDR"));
    return r;
}

}  // namespace

double wrappedDegrees(double sum) {
    const double d = py::mod(py::round(sum, 1), kFullTurn);
    return d == 0.0 ? 0.0 : d;  // no negative zero in the log
}

std::int64_t phaseStep(double degrees) { return truncated(degrees / kPhaseStepDegrees); }

std::int64_t stepsBelow(double top, double gain) { return truncated((top - gain) * kStepsPerDb); }

std::int64_t elementStep(double gain, double commonGain) {
    return kMaxGainStep - truncated((gain - commonGain) * kStepsPerDb);
}

IcSteps icSteps(const std::vector<double>& gains, const std::vector<double>& phaseSums,
                const IcRanges& ranges, const std::string& traceName) {
    IcSteps s;
    for (std::size_t n = 0; n < phaseSums.size(); ++n) {
        const double deg = wrappedDegrees(phaseSums[n]);
        s.degrees.push_back(deg);
        s.phase.push_back(phaseStep(deg));
        if (gains[n] < s.lowest) s.lowest = gains[n];
        if (gains[n] > s.highest) s.highest = gains[n];
    }
    if (refused(s, ranges, traceName)) return s;
    // Above the common arm's top, the elements carry the rest of the gain.
    s.comGain = s.lowest > ranges.comHigh ? ranges.comHigh : s.lowest;
    s.comStep = stepsBelow(ranges.comHigh, s.comGain);
    if (outsideSteps(s.comStep)) {
        s.failure = IcFailure::CommonStep;
        s.message = traceName + ": Invalid com step";
        return s;
    }
    for (double g : gains) {
        s.aboveCommon.push_back(g - s.comGain);
        s.element.push_back(elementStep(g, s.comGain));
        if (outsideSteps(s.element.back())) {
            s.failure = IcFailure::ElementStep;
            s.message = traceName + ": Invalid element step: " + std::to_string(s.element.back());
            return s;
        }
    }
    return s;
}

ConfigSteps configurationSteps(const Value& user, Value device, const ChainContext& chain,
                               const std::string& traceName) {
    ConfigSteps out{std::move(device), {}, std::nullopt};
    const std::int64_t c = chain.chain;
    const Value& dr = quarn::item(quarn::item(chain.caliTable, "DR"), chain.mode);
    const Value& kitOffsets = quarn::item(chain.kit, "OFFSET_" + chain.mode);
    for (const char* p : kPolarisations) {
        const Value& polDR = quarn::item(dr, p);
        const Value& requested = quarn::item(user, p);
        const Value& disable = quarn::item(requested, "DISABLE");
        const Value& phases = quarn::item(requested, "PHASE");
        const Value& gains = quarn::item(requested, "GAIN");
        const Value& kit = quarn::item(kitOffsets, p);
        Value& written = quarn::item(out.device, p);
        for (std::int64_t i = 0; i < chain.ics; ++i) {
            const Value& board = quarn::item(chain.caliTable, "BOARD_" + std::to_string(i + 1));
            const Value& entry = quarn::item(quarn::item(board, chain.mode), p);
            const Value& offsets = quarn::item(entry, "OFFSET");
            std::vector<double> icGains;
            std::vector<double> sums;
            for (std::int64_t n = 0; n < chain.channelsPerIc; ++n) {
                sums.push_back(number(cell(phases, c, i, n)) +
                               number(quarn::at(kit, i * chain.channelsPerIc + n)) +
                               number(quarn::at(offsets, n)));
                icGains.push_back(number(cell(gains, c, i, n)));
            }
            const IcRanges ranges = rangesOf(polDR, entry);
            IcSteps steps = icSteps(icGains, sums, ranges, traceName);
            if (steps.failure != IcFailure::None) {
                out.failure = steps.message;
                out.reports.push_back({p, i, ranges.drText, std::move(steps)});
                return out;
            }
            for (std::int64_t n = 0; n < chain.channelsPerIc; ++n) {
                const auto k = static_cast<std::size_t>(n);
                cell(quarn::item(written, "DISABLE"), c, i, n) = cell(disable, c, i, n);
                cell(quarn::item(written, "GAIN"), c, i, n) = Value(steps.element[k]);
                cell(quarn::item(written, "PHASE"), c, i, n) = Value(steps.phase[k]);
            }
            quarn::at(quarn::at(quarn::item(written, "COM_STEP"), c), i) = Value(steps.comStep);
            out.reports.push_back({p, i, ranges.drText, std::move(steps)});
        }
    }
    return out;
}

std::string icCommonArgument(std::int64_t boardIdx, std::int64_t icMode, std::int64_t ab,
                             std::int64_t step) {
    return fmt::format("{},{},{},{}", boardIdx, icMode, ab, step);
}

std::string allCommonArgument(std::int64_t icMode, std::int64_t ab, std::int64_t step) {
    return fmt::format("{},{},{}", icMode, ab, step);
}

}  // namespace orv::drivers::trillcell
