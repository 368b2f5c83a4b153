/*
 * Scores each COM step by the summed differences of its channel records and picks the lowest. One
 * road goes through candidatesOf, which turns a dict of steps into candidates, and bestCandidate,
 * which scores them; chooseOnLevel scores a typed level directly and declines what it cannot
 * settle. Both keep the earlier step on a tie.
 */
#include "orv/drivers/quarn/quarn_com_choice.hpp"

#include <string>

#include "orv/drivers/quarn/quarn_config.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::quarn {

namespace {

// A candidate must score below this to be chosen at all.
constexpr std::int64_t kNoScore = 100;

double number(const Value& v) {
    if (!v.isNumber()) {
        throw TypeError("unsupported operand type(s) for +: '" + v.typeName() + "' and 'float'");
    }
    return v.asFloat();
}

}  // namespace

void candidatesOf(const Value& byStep, tables::StepCandidates& candidates) {
    if (!byStep.isDict()) {
        throw AttributeError("'" + byStep.typeName() + "' object has no attribute 'items'");
    }
    const Dict& steps = byStep.asDict();
    // Emptied only after the type check, so a throw above leaves the previous candidates in place.
    candidates.clear();
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const Value& records = steps.valueAt(s);
        if (!records.isSequence()) continue;
        // addRecord names no step, so a step has to be added right before its own records.
        candidates.addStep(steps.keyAt(s), std::nullopt);
        for (const Value& r : records.items()) candidates.addRecord(tables::ComRecord::of(r));
    }
}

// A step missing a channel's record can never win and then fail.
std::optional<ComChoice> bestCandidate(const tables::StepCandidates& candidates,
                                       std::int64_t channels) {
    // A score of 100 or more never wins, so the result can be empty even with complete candidates.
    double best = kNoScore;
    std::optional<ComChoice> chosen;
    for (const tables::StepCandidates::Step& candidate : candidates.steps()) {
        const std::span<const tables::ComRecord> records = candidates.recordsOf(candidate);
        if (static_cast<std::int64_t>(records.size()) != channels) continue;
        double score = 0;
        bool complete = true;
        for (const tables::ComRecord& r : records) {
            if (r.value->isNone()) {
                complete = false;
                break;
            }
            // A plain record brings its weight ready made; for others it is worked out from
            // entries 2 and 3, and a non-number there throws.
            score += r.plain ? r.weight
                             : number(at(*r.value, 2)) +
                                   tables::kPhaseDifferenceWeight * number(at(*r.value, 3));
        }
        // The strict comparison keeps the first of equal scores (of 3, 1.5 and 1.5 the second step
        // wins) and also drops a NaN score.
        if (!complete || !(score < best)) continue;
        best = score;
        // `records` is a view into `candidates`, so the choice must be used before they are
        // cleared or refilled.
        chosen = ComChoice{
            candidate.number ? *candidate.number : tables::comStepNumber(*candidate.name), records};
    }
    return chosen;
}

// `rows` must have exactly one slot per key, as the scoring loop walks all of it. On a decline it
// may be partly filled.
LevelChoice chooseOnLevel(const tables::ComDataLevel& level,
                          std::span<const tables::ComDataLevel::Step* const> covering,
                          std::span<const tables::ComDataKey> keys,
                          std::span<const tables::ComRecord* const*> rows) {
    bool plain = true;  // every key's record in every step of the level: nothing to check
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const auto found = level.recordsByStep(keys[k], tables::ComRecordTable::hashOf(keys[k]));
        if (!found.byStep) return {};
        rows[k] = found.byStep;
        plain = plain && found.plainInEveryStep;
    }
    double best = kNoScore;
    LevelChoice chosen{LevelChoice::Kind::NoMinimum};
    for (const tables::ComDataLevel::Step* step : covering) {
        // A covering step without a number declines the whole choice, even if its score would not
        // have won.
        if (!step->number) return {};
        const std::size_t s = level.indexOf(*step);
        double score = 0;
        for (const tables::ComRecord* const* row : rows) {
            const tables::ComRecord* r = row[s];
            // The per-record test is skipped when every key was plain in every step; otherwise a
            // single absent or non-plain record declines.
            if (!plain && (!r || !r->plain)) return {};
            score += r->weight;
        }
        if (!(score < best)) continue;
        best = score;
        chosen = LevelChoice{LevelChoice::Kind::Chosen, *step->number, s};
    }
    return chosen;
}

}  // namespace orv::drivers::quarn
