#include "orv/drivers/quarn/quarn_com_choice.hpp"

#include <string>

#include "orv/base/errors.hpp"
#include "orv/base/pytext.hpp"
#include "orv/drivers/quarn/quarn_config.hpp"

namespace orv::drivers::quarn {

namespace {

// One unit of gain difference weighs as much as ten of phase difference; a candidate must
// score below this to be chosen at all.
constexpr double kPhaseWeight = 0.1;
constexpr std::int64_t kNoScore = 100;

double number(const Value& v) {
    if (!v.isNumber()) {
        throw TypeError("unsupported operand type(s) for +: '" + v.typeName() + "' and 'float'");
    }
    return v.asFloat();
}

}  // namespace

std::vector<tables::StepRecords> candidatesOf(const Value& byStep) {
    if (!byStep.isDict()) {
        throw AttributeError("'" + byStep.typeName() + "' object has no attribute 'items'");
    }
    const Dict& steps = byStep.asDict();
    std::vector<tables::StepRecords> candidates;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const Value& records = steps.valueAt(s);
        if (!records.isSequence()) continue;
        tables::StepRecords candidate{&steps.keyAt(s), {}};
        for (const Value& r : records.items()) candidate.records.push_back(&r);
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

// A step missing a channel's record can never win and then fail.
std::optional<ComChoice> bestCandidate(const std::vector<tables::StepRecords>& candidates,
                                       std::int64_t channels) {
    double best = kNoScore;
    std::optional<ComChoice> chosen;
    for (const tables::StepRecords& candidate : candidates) {
        if (static_cast<std::int64_t>(candidate.records.size()) != channels) continue;
        double score = 0;
        bool complete = true;
        for (const Value* r : candidate.records) {
            if (r->isNone()) {
                complete = false;
                break;
            }
            score += number(at(*r, 2)) + kPhaseWeight * number(at(*r, 3));
        }
        if (!complete || !(score < best)) continue;
        const std::string name = py::str(*candidate.step);
        const std::string digits = name.rfind("COM_", 0) == 0 ? name.substr(4) : name;
        best = score;
        chosen = ComChoice{py::parseInt(digits), &candidate.records};
    }
    return chosen;
}

}  // namespace orv::drivers::quarn
