/*
 * Turns the calibration table's nested mappings into typed levels, one per board, mode and chip,
 * so that records can be found by numeric key instead of by text. ComDataIndex::level builds a
 * level on first request through ComDataLevel::build, which reads the step ranges and records and
 * then lets indexByKey line up each key's records across the steps. Levels hold pointers into the
 * table and copy none of its records, so the table must outlive them and stay in place.
 */
#include "orv/tables/cali_index.hpp"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::tables {

namespace {

// Only the text std::to_string gives back: any other spelling of a number ("01", "-0", "+1")
// is a key no lookup builds, so it must not answer one.
std::optional<std::int64_t> canonicalInt(std::string_view s) {
    const bool negative = !s.empty() && s.front() == '-';
    const std::string_view digits = negative ? s.substr(1) : s;
    // Eighteen digits stay below the 64-bit limit of about 9.22e18, so the sum below cannot
    // overflow. A lone "-" has no digits and is refused here.
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    if (negative && digits == "0") return std::nullopt;
    std::int64_t n = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
        n = n * 10 + (ch - '0');
    }
    return negative ? -n : n;
}

// "3_15_90" becomes channel 3, tenths 15 and phase 90. A further underscore falls into the phase
// part, which canonicalInt then refuses, as it does a phase such as "90.0".
std::optional<ComDataKey> parseKey(const Value& key) {
    if (!key.isStr()) return std::nullopt;
    const std::string_view s = key.asStr();
    const std::size_t first = s.find('_');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = s.find('_', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto channel = canonicalInt(s.substr(0, first));
    const auto tenths = canonicalInt(s.substr(first + 1, second - first - 1));
    const auto phase = canonicalInt(s.substr(second + 1));
    if (!channel || !tenths || !phase) return std::nullopt;
    return ComDataKey{*channel, *tenths, *phase};
}

const Dict* dictAt(const Dict& parent, const std::string& key) {
    const Value* found = parent.find(Value(key));
    return found && found->isDict() ? &found->asDict() : nullptr;
}

}  // namespace

// "COM_12" and "12" both give 12. Text that is no integer makes parseInt throw, which build
// catches.
std::int64_t comStepNumber(const Value& stepName) {
    const std::string name = pysem::str(stepName);
    return pysem::parseInt(name.rfind("COM_", 0) == 0 ? std::string_view(name).substr(4)
                                                      : std::string_view(name));
}

// Items 2 and 3 are the gain and phase that make up the weight. A record too short or without
// numbers there stays not plain with weight 0, so check plain before using the weight. The result
// points at the given record and does not own it.
ComRecord ComRecord::of(const Value& record) {
    ComRecord typed{&record, false, 0};
    if (!record.isSequence() || record.items().size() < 4) return typed;
    const Value& gain = record.items()[2];
    const Value& phase = record.items()[3];
    if (!gain.isNumber() || !phase.isNumber()) return typed;
    typed.plain = true;
    typed.weight = gain.asFloat() + kPhaseDifferenceWeight * phase.asFloat();
    return typed;
}

std::string comDataKeyText(const ComDataKey& key) {
    return std::to_string(key.channel) + "_" + std::to_string(key.gainTenths) + "_" +
           std::to_string(key.phase);
}

// reversed changes only the operator named in the error, not the number returned. An enum member
// counts as its value.
double rangeBound(const Value& bound, bool reversed) {
    if (!bound.isNumber() && !pyops::isInt(bound)) {
        throw TypeError(std::string("'") + (reversed ? ">=" : "<=") +
                        "' not supported between instances of 'float' and '" + bound.typeName() +
                        "'");
    }
    return bound.isEnum() ? static_cast<double>(bound.asEnum().value) : bound.asFloat();
}

// All or nothing: a missing mapping or one malformed step gives nullopt for the whole level. Only
// a step name without a number is let through, with number left empty.
std::optional<ComDataLevel> ComDataLevel::build(const Value& table, std::int64_t board,
                                                const std::string& mode, std::int64_t chip,
                                                const std::function<void(const Dict&)>& fillStep) {
    if (!table.isDict()) return std::nullopt;
    const Dict* section = dictAt(table.asDict(), "BOARD_" + std::to_string(board));
    const Dict* modeLevel = section ? dictAt(*section, mode) : nullptr;
    const Dict* ranges = modeLevel ? dictAt(*modeLevel, "COMSTEPDR") : nullptr;
    const Dict* data =
        modeLevel ? dictAt(*modeLevel, "DATA_CHIP_" + std::to_string(chip)) : nullptr;
    if (!ranges || !data) return std::nullopt;
    ComDataLevel level;
    for (std::size_t s = 0; s < ranges->size(); ++s) {
        const Value& range = ranges->valueAt(s);
        if (!range.isSequence() || range.items().size() < 2) return std::nullopt;
        if (!ranges->keyAt(s).isStr()) return std::nullopt;
        const Value* records = data->find(ranges->keyAt(s));
        if (!records || !records->isDict()) return std::nullopt;
        Step step{&ranges->keyAt(s), std::nullopt, 0, 0, {}};
        try {
            // The pair holds the upper end first, so [30, 10] gives low 10 and high 30.
            step.low = pysem::toFloat(range.items()[1]);
            step.high = pysem::toFloat(range.items()[0]);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        try {
            step.number = comStepNumber(*step.name);
        } catch (const std::exception&) {
            // Read again when chosen, where the refusal is the answer.
        }
        // Runs before the records are counted and read, so that any change it makes to the mapping
        // is indexed as well.
        fillStep(records->asDict());
        const Dict& byKey = records->asDict();
        step.records.reserve(byKey.size());
        for (std::size_t r = 0; r < byKey.size(); ++r) {
            const auto key = parseKey(byKey.keyAt(r));
            // Entries left out here are simply not found later, just as comDataFromTable treats
            // None as missing.
            if (key && !byKey.valueAt(r).isNone()) {
                step.records.insert(*key, ComRecord::of(byKey.valueAt(r)));
            }
        }
        level.steps_.push_back(std::move(step));
    }
    // Must wait until all steps are in: the rows are as long as the number of steps and point into
    // the steps' record tables.
    level.indexByKey();
    return level;
}

// byStep_ is one flat array with a row of stepCount places per key, null where a step lacks the
// key. With 3 steps the second key's row starts at 3, and its record for step 2 lies at 5. Rows
// keep offsets, which stay valid when the array grows.
void ComDataLevel::indexByKey() {
    const std::size_t stepCount = steps_.size();
    std::size_t most = 0;  // keys: steps mostly hold the same ones
    for (const Step& step : steps_) most = std::max(most, step.records.size());
    rowOf_.reserve(most);
    byStep_.reserve(most * stepCount);
    for (std::size_t s = 0; s < stepCount; ++s) {
        steps_[s].records.forEach([&](const ComDataKey& key, const ComRecord& record) {
            Row* row = rowOf_.find(key);
            if (!row) {
                rowOf_.insert(key, Row{byStep_.size(), stepCount});
                byStep_.resize(byStep_.size() + stepCount, nullptr);
                row = rowOf_.find(key);
            }
            byStep_[row->first + s] = &record;
            // Starts at the number of steps and reaches 0 only when every step has a plain record
            // for the key. As canonicalInt accepts one spelling per number, a step cannot count
            // the same key twice.
            if (record.plain) --row->stepsNotPlain;
        });
    }
}

const Value* ComDataLevel::find(const Step& step, const ComDataKey& key) {
    const ComRecord* found = record(step, key);
    return found ? found->value : nullptr;
}

// Entries are matched by board, mode and chip, not by table, so an index serves one table only. A
// failed build is stored too and answers null from then on without another try.
const ComDataLevel* ComDataIndex::level(const Value& table, std::int64_t board,
                                        const std::string& mode, std::int64_t chip,
                                        const std::function<void(const Dict&)>& fillStep) {
    for (const Entry& e : levels_) {
        if (e.board == board && e.chip == chip && e.mode == mode) {
            return e.level ? &*e.level : nullptr;
        }
    }
    levels_.push_back(
        Entry{board, mode, chip, ComDataLevel::build(table, board, mode, chip, fillStep)});
    const Entry& added = levels_.back();
    return added.level ? &*added.level : nullptr;
}

// Texts are kept by the record's address, so a record must neither move nor change while the index
// is in use.
const std::string& ComDataIndex::recordText(const Value& record) {
    auto [at, added] = recordTexts_.try_emplace(&record);
    if (added) at->second = pysem::repr(record);
    return at->second;
}

}  // namespace orv::tables
