#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "orv/base/value.hpp"
#include "orv/tables/cali_index.hpp"

// Which COM step an IC takes, from the records each candidate step gave its channels.
namespace orv::drivers::quarn {

struct ComChoice {
    std::int64_t com = 0;
    const std::vector<const Value*>* records = nullptr;  // one per channel
};

// One IC's part of getComData's answer (step -> records) as candidates; a step whose
// records are not a list cannot compete and is left out.
std::vector<tables::StepRecords> candidatesOf(const Value& byStep);

// The candidate with the smallest remaining differences, below the score any candidate must
// beat; only one with a record for each of the `channels` competes.
std::optional<ComChoice> bestCandidate(const std::vector<tables::StepRecords>& candidates,
                                       std::int64_t channels);

}  // namespace orv::drivers::quarn
