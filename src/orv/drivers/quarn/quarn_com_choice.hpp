#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "orv/base/value.hpp"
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

}  // namespace orv::drivers::quarn
