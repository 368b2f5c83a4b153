#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "orv/pysem/value.hpp"
#include "orv/tables/cali_index.hpp"

// Which COM step an IC takes, from the records each candidate step gave its channels.
namespace orv::drivers::quarn {

struct ComChoice {
    std::int64_t com = 0;
    std::span<const tables::ComRecord> records;  // one per channel
};

// One IC's part of getComData's answer (step -> records) as candidates, into `candidates`
// (emptied first); a step whose records are not a list cannot compete and is left out.
void candidatesOf(const Value& byStep, tables::StepCandidates& candidates);

// The candidate with the smallest remaining differences, below the score any candidate must
// beat; only one with a record for each of the `channels` competes.
std::optional<ComChoice> bestCandidate(const tables::StepCandidates& candidates,
                                       std::int64_t channels);

// bestCandidate's choice for one IC made on a typed level itself, for the calls that log
// nothing: the covering steps' records of the IC's `keys` are found with one probe per key.
// `Declined` where the candidates road would log or refuse something (a channel without its
// record in a covering step, differences that are not plain numbers, a step whose COM number
// is read only when chosen): findComData and bestCandidate then answer.
struct LevelChoice {
    enum class Kind { Declined, NoMinimum, Chosen };
    Kind kind = Kind::Declined;
    std::int64_t com = 0;
    std::size_t step = 0;  // the chosen step's index in the level's steps()
};

// `rows` (one per key) gets each key's records by step: those of the chosen step are
// rows[k][choice.step].
LevelChoice chooseOnLevel(const tables::ComDataLevel& level,
                          std::span<const tables::ComDataLevel::Step* const> covering,
                          std::span<const tables::ComDataKey> keys,
                          std::span<const tables::ComRecord* const*> rows);

}  // namespace orv::drivers::quarn
