#include <string>

#include "orv/base/thread_spare.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/cali_manager.hpp"

// A steering call writes these lines for every IC while DEBUG is on: they are put together
// from the typed views and the records' texts kept for the table, not from value trees
// rendered again on every call.
namespace orv::tables {

namespace {

// Steering traces a few of these lines a call: each is written into a buffer kept between calls.
using TraceLine = ThreadSpare<std::string, struct CaliTraceLine>;

// "[a, b, ...]" of the covering steps' names.
void appendNames(std::string& out, std::span<const ComDataLevel::Step* const> steps,
                 ComDataIndex& texts) {
    out += '[';
    for (std::size_t s = 0; s < steps.size(); ++s) {
        if (s > 0) out += ", ";
        out += texts.recordText(*steps[s]->name);
    }
    out += ']';
}

// The phases getComData is given: the snapped ones, then any the IC's list holds beyond them.
void appendPhases(std::string& out, std::span<const std::int64_t> snapped, const Value& given) {
    out += '[';
    const ValueList& items = given.items();
    for (std::size_t k = 0; k < std::max(snapped.size(), items.size()); ++k) {
        if (k > 0) out += ", ";
        if (k < snapped.size()) {
            pysem::appendInt(out, snapped[k]);
        } else {
            pysem::appendRepr(out, items[k]);
        }
    }
    out += ']';
}

}  // namespace

void CalibrationTableManager::traceCovering(std::span<const ComDataLevel::Step* const> covering) {
    TraceLine held;
    std::string& line = *held;
    line.assign("Search COMSTEPDR -> COM list: ");
    appendNames(line, covering, comDataIndex_);
    logger_.write(log::DEBUG, line);
}

void CalibrationTableManager::traceComDataKey(const ComDataKeyTrace& key) {
    TraceLine held;
    std::string& line = *held;
    line.assign("[ComData] key: ").append(key.mode).append(", ");
    pysem::appendInt(line, key.ic);
    line += "/1/[";
    for (std::int64_t c = 1; c <= key.channels; ++c) {
        if (c > 1) line += ", ";
        pysem::appendInt(line, c);
    }
    line += "] gain/phase: ";
    pysem::appendRepr(line, key.gains);
    line += '/';
    appendPhases(line, key.snapped, key.phases);
    line += " with com list: ";
    appendNames(line, key.covering, comDataIndex_);
    logger_.write(log::DEBUG, line);
}

void CalibrationTableManager::traceComDataFound(std::int64_t ic, const StepCandidates& found) {
    TraceLine held;
    std::string& line = *held;
    line.assign("[ComData] Fetched from BOARD_");
    pysem::appendInt(line, ic + 1);
    line += ": {";
    bool firstStep = true;
    for (const StepCandidates::Step& step : found.steps()) {
        if (!firstStep) line += ", ";
        firstStep = false;
        line += comDataIndex_.recordText(*step.name);
        line += ": [";
        bool firstRecord = true;
        for (const ComRecord& record : found.recordsOf(step)) {
            if (!firstRecord) line += ", ";
            firstRecord = false;
            line += comDataIndex_.recordText(*record.value);
        }
        line += ']';
    }
    line += '}';
    logger_.write(log::DEBUG, line);
}

}  // namespace orv::tables
