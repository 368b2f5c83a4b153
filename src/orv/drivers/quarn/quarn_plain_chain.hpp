#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "orv/pysem/value.hpp"

// One chain of a live configuration read as plain numbers, and the steps chosen for it. A
// steering call converts the same few dozen numbers many times a second; where they are
// plain (integer disables, numeric phases and gains, every list of the layout's own length)
// they are read once into flat arrays instead of being walked as value trees. Whatever is not
// plain is left to the general route, which answers the same.
namespace orv::drivers::quarn {

// Gain bounds start outside any gain an instrument takes.
constexpr std::int64_t kGainBoundStart = 99;

// A number as the host adds it: int, float or bool, an int only while a double holds it
// exactly (beyond that the host's exact integer arithmetic is taken instead). Inline: a
// steering call reads a few dozen. Read into `out`, false when not plain (`out` untouched):
// a hot loop then keeps no optional.
inline bool readPlainNumber(const Value& v, double& out) {
    constexpr std::int64_t kExactInDouble = std::int64_t{1} << 53;
    if (v.isFloat()) {
        out = v.asFloat();
        return true;
    }
    if (v.kind() == Value::Kind::Int) {
        const std::int64_t n = v.asInt();
        if (!(n > -kExactInDouble && n < kExactInDouble)) return false;
        out = static_cast<double>(n);
        return true;
    }
    if (!v.isBool()) return false;
    out = v.asBool() ? 1.0 : 0.0;
    return true;
}
inline std::optional<double> plainNumber(const Value& v) {
    double n = 0;
    if (!readPlainNumber(v, n)) return std::nullopt;
    return n;
}

// The record key gain of a channel (tenths of a dB), or none when the gain is not a plain
// number (getComData then reports what is wrong with it).
std::optional<std::int64_t> gainTenths(const Value& g);

// The steps chosen for a chain's elements, copied out of their records (the table may change
// once its lock is let go): as ints while every one is an int, which is the rule, so that the
// line and the tree take them without looking at their kind; as values from the first one
// that is not.
class ChosenSteps {
public:
    // Room for `elements` steps, kept as ints until one is not.
    void start(std::size_t elements) {
        ints_.resize(elements);
        values_.clear();
        onlyInts_ = true;
    }
    void keep(std::size_t element, const Value& step) {
        if (onlyInts_ && step.kind() == Value::Kind::Int) {
            ints_[element] = step.asInt();
        } else {
            keepValue(element, step);
        }
    }
    bool onlyInts() const { return onlyInts_; }
    // Whichever onlyInts() says holds the steps.
    const std::vector<std::int64_t>& ints() const { return ints_; }
    const std::vector<Value>& values() const { return values_; }

private:
    void keepValue(std::size_t element, const Value& step);

    std::vector<std::int64_t> ints_;
    std::vector<Value> values_;
    bool onlyInts_ = true;
};

struct PlainChain {
    std::int64_t ics = 0;
    std::int64_t channels = 0;
    // Read from the configuration and the offsets, IC after IC.
    std::vector<std::int64_t> disables;
    std::vector<double> phases;
    std::vector<double> gains;
    std::vector<std::int64_t> snapped;  // phase + kit offset + calibration offset, snapped
    // Chosen: the records' steps.
    ChosenSteps gainSteps;
    ChosenSteps phaseSteps;
    std::vector<std::int64_t> coms;  // one per IC

    std::size_t at(std::int64_t ic, std::int64_t channel) const {
        return static_cast<std::size_t>(ic * channels + channel);
    }
    // The record key gain of element `e`: int(g * 10) of a float, 10 * n of an int n, which
    // below the largest gain read is the double 10 * n cut to an int.
    std::int64_t gainTenthsAt(std::size_t e) const {
        return static_cast<std::int64_t>(gains[e] * 10);
    }
};

// Reads chain `chain` (`ics` ICs of `channels` channels) of one mode's configuration into
// `out`; false unless DISABLE holds integers and PHASE and GAIN plain numbers in exactly
// that shape.
bool readPlainChain(const Value& config, std::int64_t chain, std::int64_t ics,
                    std::int64_t channels, PlainChain& out);

// Snaps the read phases with the kit's offsets (element after element over the whole
// array) and the calibration offsets (per IC, one per channel) added; false, with nothing
// snapped that counts, where an offset is missing or not plain or a sum is not finite.
bool snapPlainPhases(PlainChain& chain, const Value& kitOffsets, const Value& caliOffsets,
                     std::int64_t step);

// The gain range IC `ic`'s COM step must cover, as the host's min and max from the bounds'
// start would find it. Inline: asked for every IC of a steering call.
struct PlainGainRange {
    double low;
    double high;
};
inline PlainGainRange plainGainRange(const PlainChain& chain, std::int64_t ic) {
    PlainGainRange range{static_cast<double>(kGainBoundStart),
                         static_cast<double>(-kGainBoundStart)};
    const double* gains = chain.gains.data() + chain.at(ic, 0);
    for (std::int64_t k = 0; k < chain.channels; ++k) {
        if (gains[k] < range.low) range.low = gains[k];
        if (range.high < gains[k]) range.high = gains[k];
    }
    return range;
}

// Writes the chosen steps of `steps` into chain `chain` of one mode's device configuration,
// leaf by leaf: the configuration holds the chain in exactly this shape (holdsChain), so the
// tree afterwards is the one a rewrite of the whole chain would give.
void storePlainChain(Value& modeConfig, std::int64_t chain, const PlainChain& steps);

}  // namespace orv::drivers::quarn
