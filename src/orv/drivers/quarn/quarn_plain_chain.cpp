#include "orv/drivers/quarn/quarn_plain_chain.hpp"

#include <cmath>
#include <span>

#include "orv/drivers/quarn/quarn_addressing.hpp"
#include "orv/drivers/quarn/quarn_config.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::quarn {

namespace {

// Each channel of `field`[chain] through `Read` (value, slot -> whether taken) into `out`, IC
// after IC, where the field is a list whose entry `chain` is a list of `ics` lists of
// `channels` values; false at the first thing that is not so or that `Read` refuses. The
// shape is checked on the same walk that reads the values; each reader is its own
// instantiation, read inline.
template <auto Read, class T>
bool readChainField(const Dict& fields, ChField field, std::int64_t chain, std::int64_t ics,
                    std::int64_t channels, std::vector<T>& out) {
    const Value* lists = findField(fields, field);
    if (!lists || !lists->isList()) return false;
    const ValueList& chains = lists->items();
    if (chain < 0 || chain >= static_cast<std::int64_t>(chains.size())) return false;
    const Value& icLists = chains[static_cast<std::size_t>(chain)];
    if (!icLists.isList() || static_cast<std::int64_t>(icLists.items().size()) != ics) {
        return false;
    }
    out.resize(static_cast<std::size_t>(ics * channels));
    T* next = out.data();
    for (const Value& ic : icLists.items()) {
        if (!ic.isList() || static_cast<std::int64_t>(ic.items().size()) != channels) return false;
        for (const Value& v : ic.items()) {
            if (!Read(v, *next++)) return false;
        }
    }
    return true;
}

bool readDisable(const Value& v, std::int64_t& out) {
    if (v.kind() != Value::Kind::Int) return false;
    out = v.asInt();
    return true;
}

// Only ints and floats (bools compare and convert as gains too, but no table holds one), and
// only where ten times the gain is exact in a double for an int and an int64 for a float.
constexpr double kLargestGain = 1e14;

bool readGain(const Value& v, double& out) {
    if (!v.isFloat() && v.kind() != Value::Kind::Int) return false;
    double gain = 0;
    if (!readPlainNumber(v, gain) || !(std::fabs(gain) < kLargestGain)) return false;
    out = gain;
    return true;
}

// Steps first.. of `steps` into the `count` leaves of `row`.
void storeSteps(Value& row, const ChosenSteps& steps, std::size_t first, std::int64_t count) {
    if (steps.onlyInts()) {
        const std::int64_t* ints = steps.ints().data() + first;
        storeRow(row, count, [ints](std::int64_t k) { return ints[k]; });
    } else {
        const Value* values = steps.values().data() + first;
        storeRow(row, count, [values](std::int64_t k) -> const Value& { return values[k]; });
    }
}

// The entries of `list` where it is a sequence, else none: looked at once for every IC.
std::span<Value> entriesOf(Value& list) {
    return list.isSequence() ? std::span<Value>(list.items()) : std::span<Value>();
}

// entries[index] for an index from 0 where `entries` holds it, else none.
Value* entryOf(std::span<Value> entries, std::int64_t index) {
    return static_cast<std::size_t>(index) < entries.size()
               ? &entries[static_cast<std::size_t>(index)]
               : nullptr;
}

// The leaves of `row` where it is a sequence of `count` leaves or more, else none.
Value* leavesOf(Value* row, std::int64_t count) {
    if (!row || !row->isSequence()) return nullptr;
    ValueList& items = row->items();
    return static_cast<std::int64_t>(items.size()) >= count ? items.data() : nullptr;
}

// Where one IC's steps go: its rows of the per-channel fields and its COM step.
struct IcLeaves {
    Value* disables;
    Value* gains;
    Value* phases;
    Value* com;

    // Whether every write lands in place, so that none can fail and their order is not seen.
    bool writable() const { return disables && gains && phases && com; }
};

// IC `ic`'s steps, all of them ints, into leaves that take them in place.
void storeIcInPlace(const IcLeaves& leaves, const PlainChain& steps, std::int64_t ic) {
    const std::size_t first = steps.at(ic, 0);
    const std::int64_t* disables = steps.disables.data() + first;
    const std::int64_t* gains = steps.gainSteps.ints().data() + first;
    const std::int64_t* phases = steps.phaseSteps.ints().data() + first;
    for (std::size_t k = 0; k < static_cast<std::size_t>(steps.channels); ++k) {
        leaves.disables[k].setInt(disables[k]);
        leaves.gains[k].setInt(gains[k]);
        leaves.phases[k].setInt(phases[k]);
    }
    leaves.com->setInt(steps.coms[static_cast<std::size_t>(ic)]);
}

}  // namespace

void ChosenSteps::keepValue(std::size_t element, const Value& step) {
    if (onlyInts_) {  // the ones kept so far (and room for the rest) as values
        values_.resize(ints_.size());
        for (std::size_t e = 0; e < ints_.size(); ++e) values_[e].setInt(ints_[e]);
        onlyInts_ = false;
    }
    values_[element] = step;
}

std::optional<std::int64_t> gainTenths(const Value& g) {
    if (g.isFloat()) {
        if (!std::isfinite(g.asFloat() * 10)) return std::nullopt;
        return pysem::truncate(g.asFloat() * 10);
    }
    if (pyops::isInt(g)) return pyops::intOf(g) * 10;
    return std::nullopt;
}

bool readPlainChain(const Value& config, std::int64_t chain, std::int64_t ics,
                    std::int64_t channels, PlainChain& out) {
    if (ics <= 0 || channels <= 0) return false;  // a negative width would match any IC
    if (!config.isDict()) return false;
    const Dict& fields = config.asDict();
    if (!readChainField<readDisable>(fields, ChField::DISABLE, chain, ics, channels,
                                     out.disables) ||
        !readChainField<readPlainNumber>(fields, ChField::PHASE, chain, ics, channels,
                                         out.phases) ||
        !readChainField<readGain>(fields, ChField::GAIN, chain, ics, channels, out.gains)) {
        return false;
    }
    out.ics = ics;
    out.channels = channels;
    return true;
}

bool snapPlainPhases(PlainChain& chain, const Value& kitOffsets, const Value& caliOffsets,
                     std::int64_t step) {
    const std::size_t elements = chain.phases.size();
    if (!kitOffsets.isSequence() || kitOffsets.items().size() < elements) return false;
    if (!caliOffsets.isSequence() ||
        static_cast<std::int64_t>(caliOffsets.items().size()) < chain.ics) {
        return false;
    }
    chain.snapped.resize(elements);
    const Value* kits = kitOffsets.items().data();
    const double* phases = chain.phases.data();
    std::int64_t* snapped = chain.snapped.data();
    const auto channels = static_cast<std::size_t>(chain.channels);
    const PhaseGrid grid(step);
    for (std::int64_t i = 0; i < chain.ics; ++i) {
        const Value& icOffsets = caliOffsets.items()[static_cast<std::size_t>(i)];
        if (!icOffsets.isSequence() || icOffsets.items().size() != channels) return false;
        const Value* offsets = icOffsets.items().data();
        const std::size_t first = chain.at(i, 0);
        for (std::size_t k = 0; k < channels; ++k) {
            double kit = 0;
            double offset = 0;
            if (!readPlainNumber(kits[first + k], kit) || !readPlainNumber(offsets[k], offset))
                return false;
            const double sum = phases[first + k] + kit + offset;
            // A sum clear of every half step is finite: only the others are looked at.
            const std::int64_t clear = snappedClearOfHalfStep(sum, grid);
            if (clear != kNotClear) {
                snapped[first + k] = clear;
                continue;
            }
            if (!std::isfinite(sum)) return false;
            snapped[first + k] = snappedPhaseOfTenth(sum, grid.step);
        }
    }
    return true;
}

void storePlainChain(Value& modeConfig, std::int64_t chain, const PlainChain& steps) {
    Value& disables = at(item(modeConfig, ChField::DISABLE), chain);
    Value& gains = at(item(modeConfig, ChField::GAIN), chain);
    Value& phases = at(item(modeConfig, ChField::PHASE), chain);
    Value& coms = at(item(modeConfig, ChField::COM_STEP), chain);
    const bool intSteps = steps.gainSteps.onlyInts() && steps.phaseSteps.onlyInts();
    const std::span<Value> disableRows = entriesOf(disables);
    const std::span<Value> gainRows = entriesOf(gains);
    const std::span<Value> phaseRows = entriesOf(phases);
    const std::span<Value> comLeaves = entriesOf(coms);
    for (std::int64_t i = 0; i < steps.ics; ++i) {
        const IcLeaves leaves{leavesOf(entryOf(disableRows, i), steps.channels),
                              leavesOf(entryOf(gainRows, i), steps.channels),
                              leavesOf(entryOf(phaseRows, i), steps.channels),
                              entryOf(comLeaves, i)};
        if (intSteps && leaves.writable()) {
            storeIcInPlace(leaves, steps, i);
            continue;
        }
        const std::size_t first = steps.at(i, 0);
        storeRow(at(disables, i), steps.channels, [&](std::int64_t k) {
            return steps.disables[first + static_cast<std::size_t>(k)];
        });
        storeSteps(at(gains, i), steps.gainSteps, first, steps.channels);
        storeSteps(at(phases, i), steps.phaseSteps, first, steps.channels);
        at(coms, i).setInt(steps.coms[static_cast<std::size_t>(i)]);
    }
}

}  // namespace orv::drivers::quarn
