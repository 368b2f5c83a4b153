/*
 * Chooses the COM steps whose range covers a requested span and fetches their calibration records
 * for a set of channels, from the loaded table or, in web mode, from the database. searchComStepDR
 * yields step names in the form getComData takes, per section, as comList. getComData builds one
 * key per channel and step, then hands each section to comDataFromTable, or queues the sections
 * and lets comDataFromDb request them with the last one. Both routes shape their answers as
 * mappings from step to records. findComData makes the same kind of search over typed steps and
 * hashed keys.
 */
#include <algorithm>
#include <array>

#include "orv/base/enums.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/cali_manager.hpp"

namespace orv::tables {

namespace {

// float(x) <= bound with Python's comparison rules for the bound.
bool lessEq(double x, const Value& bound, bool reversed) {
    const double b = rangeBound(bound, reversed);
    // With reversed set the test turns round: 30 against a bound of 25 asks 30 >= 25 and holds.
    return reversed ? x >= b : x <= b;
}

std::string text(const Value& v) { return pysem::str(v); }

std::string decimal(const Value& v) { return pysem::percentFormat("%d", v); }

// The data key of one channel: "<channel>_<int(gain * 10)>_<phase>".
std::string chGainPhase(const Value& channel, const Value& gain, const Value& phase) {
    if (!gain.isFloat() && !pyops::isInt(gain)) {
        throw TypeError("gain must be a number, not '" + gain.typeName() + "'");
    }
    // Channel 3, gain 1.5 and phase 90 give "3_15_90", the form parseKey in cali_index.cpp takes
    // apart again.
    return text(channel) + "_" + tenthsText(gain) + "_" + text(phase);
}

// Channels count from 1 while the gain and phase lists count from 0, so channel 3 reads position
// 2. A channel that is no int throws TypeError, worded like Python's failed subtraction.
Value channelIndex(const Value& channel) {
    if (!pyops::isInt(channel)) {
        throw TypeError("unsupported operand type(s) for -: '" + channel.typeName() +
                        "' and 'int'");
    }
    return Value(pyops::intOf(channel) - 1);
}

// getComData calls this ahead of its try block, so a wrong argument type reaches the caller as a
// TypeError instead of ending up in the log.
void requireList(const Value& v, const char* name) {
    if (!v.isList()) {
        throw TypeError(std::string("Argument '") + name +
                        "' has incorrect type (expected list, got " + v.typeName() + ")");
    }
}

// t.split("."): the parts of a dotted key.
Value splitDots(const Value& t) {
    if (!t.isStr()) {
        throw AttributeError("'" + t.typeName() + "' object has no attribute 'split'");
    }
    ValueList parts;
    const std::string& s = t.asStr();
    std::size_t from = 0;
    for (std::size_t dot = s.find('.'); dot != std::string::npos; dot = s.find('.', from)) {
        parts.emplace_back(s.substr(from, dot - from));
        from = dot + 1;
    }
    // The rest after the last dot is added even when it is empty, so "a." gives two parts and a
    // text without dots gives one; the result is never an empty list.
    parts.emplace_back(s.substr(from));
    return Value(std::move(parts));
}

const ValueList& iterable(const Value& v) {
    if (!v.isSequence()) throw TypeError("'" + v.typeName() + "' object is not iterable");
    return v.items();
}

}  // namespace

// Each step's value is a pair with the upper end first and the lower end second. A step passes
// when its range covers min to max, ends included: the pair (30, 10) passes for min 12 and max 25,
// since 10 <= 12 and 30 >= 25, but not for max 31. The names keep the mapping's order, and an
// empty list means that no step covers the span.
Value CalibrationTableManager::appendComDictToList(const Value& comDict, const Value& min,
                                                   const Value& max) {
    if (!comDict.isDict()) {
        throw TypeError("'" + comDict.typeName() + "' object is not a mapping");
    }
    ValueList passing;
    const Dict& steps = comDict.asDict();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Value& pair = steps.valueAt(i);
        if (lessEq(pysem::toFloat(pyops::item(pair, Value(1))), min, false) &&
            lessEq(pysem::toFloat(pyops::item(pair, Value(0))), max, true)) {
            passing.push_back(steps.keyAt(i));
        }
    }
    return Value(std::move(passing));
}

// Web mode finds the ranges by position, mode number and then board, while the table is read by
// name: section, mode, "COMSTEPDR". Either way the result is a mapping from step to range for
// appendComDictToList to filter. Failures are thrown to the caller, unlike those inside
// getComData's loop.
Value CalibrationTableManager::searchComStepDR(const Value& board, const Value& rfModeStr,
                                               const Value& min, const Value& max,
                                               const Value& /*polar*/) {
    const auto held = lock();
    const Value section("BOARD_" + text(board));
    Value steps;
    if (webMode_) {
        // The mode's number serves as its position in the per-mode ranges. A name that matches no
        // RFMode member leaves index empty and is refused after the loop.
        std::optional<std::int64_t> index;
        for (const auto& [mode, value] : EnumTraits<RFMode>::type().members) {
            if (Value(mode) == rfModeStr) {
                index = value;
                break;
            }
        }
        if (!index) throw ValueError(pysem::repr(rfModeStr) + " is not a valid RFMode name");
        if (!pyops::isInt(board)) {
            throw TypeError("unsupported operand type(s) for -: '" + board.typeName() +
                            "' and 'int'");
        }
        const Value perMode = pyops::item(getXXXDR(Value("COMSTEPDR")), Value(*index));
        // Boards count from 1 and the items from 0, so board 1 reads item 0.
        steps = pyops::item(perMode, Value(pyops::intOf(board) - 1));
    } else {
        steps =
            pyops::item(pyops::item(pyops::item(table(), section), rfModeStr), Value("COMSTEPDR"));
    }
    Value result = appendComDictToList(steps, min, max);
    if (logger_.enabled(log::DEBUG)) {
        logger_.debug("Search COMSTEPDR -> COM list: {}", pysem::str(result));
    }
    return result;
}

// board is the number of sections to fetch, not the id of one: 3 reads BOARD_1 to BOARD_3 with
// positions 0 to 2 of gain, phase and comList, and zero or less gives an empty list. A failure
// inside the loop is logged, not thrown, so the caller gets what was fetched before it: from the
// table the sections already done, in web mode nothing, because results are added only once the
// last section is answered.
Value CalibrationTableManager::getComData(const Value& rfModeStr, const Value& board,
                                          const Value& chip, const Value& channel,
                                          const Value& gain, const Value& phase,
                                          const Value& comList) {
    const auto held = lock();
    requireList(channel, "channel");
    requireList(gain, "gain");
    requireList(phase, "phase");
    requireList(comList, "com_list");
    ValueList fetched;
    try {
        if (!pyops::isInt(board)) {
            throw TypeError("'" + board.typeName() +
                            "' object cannot be interpreted as an integer");
        }
        const std::int64_t sections = pyops::intOf(board);
        std::vector<std::string> allKeys;
        for (std::int64_t i = 0; i < sections; ++i) {
            const Value index(i);
            const Value section("BOARD_" + std::to_string(i + 1));
            // Only for the debug line: a short argument list fails below all the same.
            if (logger_.enabled(log::DEBUG)) {
                logger_.debug("{}", "[ComData] key: " + text(rfModeStr) + ", " + decimal(index) +
                                        "/" + decimal(chip) + "/" + text(channel) +
                                        " gain/phase: " + text(pyops::item(gain, index)) + "/" +
                                        text(pyops::item(phase, index)) +
                                        " with com list: " + text(pyops::item(comList, index)));
            }

            const Value chipName("DATA_CHIP_" + text(chip));
            Dict keysByStep;
            ValueList icKeys;
            for (const Value& step : iterable(pyops::item(comList, index))) {
                ValueList keys;
                for (const Value& c : iterable(channel)) {
                    const Value at = channelIndex(c);
                    Value k(chGainPhase(c, pyops::item(pyops::item(gain, index), at),
                                        pyops::item(pyops::item(phase, index), at)));
                    if (webMode_) {
                        // These four parts are later joined with dots, which puts the step at part
                        // 2, where comDataFromDb looks for it.
                        Value full = Value::list({rfModeStr, chipName, step, std::move(k)});
                        keys.push_back(full);
                        icKeys.push_back(std::move(full));
                    } else {
                        keys.push_back(std::move(k));
                    }
                }
                keysByStep.set(step, Value(std::move(keys)));
            }
            if (!webMode_) {
                fetched.push_back(comDataFromTable(rfModeStr, chipName, section, keysByStep));
                continue;
            }
            // The keys must be joined before icKeys is moved into a query below. allKeys runs over
            // the sections of the whole call, because the cache in comDataFromDb is looked up by
            // all of them together.
            for (const Value& k : icKeys) allKeys.push_back(pyops::join(".", k));
            // Sections before the last are only queued and bring no answer; the last one asks for
            // all of them at once.
            if (i + 1 < sections) {
                db_->query(Value(std::move(icKeys)), section, false);
                continue;
            }
            const Value answer = comDataFromDb(board, Value(std::move(icKeys)), section, allKeys);
            for (const Value& perSection : answer.items()) fetched.push_back(perSection);
        }
    } catch (const std::exception&) {
        log::logFailure(logger_, "Exception to fetch ComData");
        // Sections queued before the failure must not travel with the next call's request.
        if (webMode_ && db_ && db_->ready()) db_->cleanQueryCache();
    }
    return Value(std::move(fetched));
}

// Gives one entry per step, its list holding the records in the order of the keys. A key that is
// missing or None is logged and left out, so the list can be shorter than the channel list and its
// positions then no longer line up with the channels.
Value CalibrationTableManager::comDataFromTable(const Value& rfModeStr, const Value& chip,
                                                const Value& section, const Dict& keysByStep) {
    Dict byStep;
    for (std::size_t s = 0; s < keysByStep.size(); ++s) {
        const Value& step = keysByStep.keyAt(s);
        ValueList chData;
        const Value* stepLevel = nullptr;  // looked up at the first key, once per step
        for (const Value& k : keysByStep.valueAt(s).items()) {
            // A step without keys never reaches this lookup and gets an empty list, whether or not
            // the table holds that step.
            if (!stepLevel) {
                const Value& chipLevel =
                    pyops::item(pyops::item(pyops::item(table(), section), rfModeStr), chip);
                stepLevel = &stepOf(pyops::item(chipLevel, step));
                if (!stepLevel->isDict()) {
                    throw AttributeError("'" + stepLevel->typeName() +
                                         "' object has no attribute 'get'");
                }
            }
            const Value* found = stepLevel->asDict().find(k);
            if (!found || found->isNone()) {
                logMissingComData(step, k.asStr());
                continue;
            }
            chData.push_back(*found);
        }
        byStep.set(step, Value(std::move(chData)));
    }
    Value result(std::move(byStep));
    if (logger_.enabled(log::DEBUG)) {
        logger_.debug("[ComData] Fetched from {}: {}", section.asStr(), pysem::str(result));
    }
    return result;
}

// Each step is added to found ahead of its records, in the order given, and stays there even when
// none of its keys has a record. The pointers in steps are followed without a check, so none may
// be null.
void CalibrationTableManager::findComData(std::span<const ComDataLevel::Step* const> steps,
                                          std::span<const ComDataKey> keys,
                                          StepCandidates& found) const {
    found.clear();
    // Every step is searched for the same keys (one per channel of an IC): the first few are
    // hashed once for all steps.
    constexpr std::size_t kHashedOnce = 16;
    std::array<std::uint64_t, kHashedOnce> hashes{};
    const std::size_t hashedOnce = std::min(keys.size(), kHashedOnce);
    // For 20 keys and 3 steps, 16 hashes are made here and 4 more in each step: 28 instead of 60.
    for (std::size_t k = 0; k < hashedOnce; ++k) hashes[k] = ComRecordTable::hashOf(keys[k]);
    for (const ComDataLevel::Step* step : steps) {
        found.addStep(*step->name, step->number);
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const std::uint64_t hash = k < hashedOnce ? hashes[k] : ComRecordTable::hashOf(keys[k]);
            if (const ComRecord* record = step->records.find(keys[k], hash)) {
                found.addRecord(*record);
            } else {
                logMissingComData(*step->name, comDataKeyText(keys[k]));
            }
        }
    }
}

void CalibrationTableManager::logMissingComData(const Value& step, const std::string& key) const {
    // The message is passed as an argument and not as the format, so braces in a step name or key
    // are not read as placeholders.
    logger_.error("{}",
                  "[" + pyops::concat("", step) + "] Can not find the ComData from key: " + key);
}

// One request for every section of the call (the earlier ones were queued), answered from
// the cache when the same keys were asked since the last parse. Answers the per-section
// mappings grouped by step.
Value CalibrationTableManager::comDataFromDb(const Value& board, const Value& icKeys,
                                             const Value& section,
                                             std::vector<std::string>& allKeys) {
    std::string allKeyStr;
    for (std::size_t i = 0; i < allKeys.size(); ++i) {
        if (i > 0) allKeyStr += '-';
        allKeyStr += allKeys[i];
    }
    // Kept aside because allKeys is cleared before the one-key case below needs its text and the
    // count.
    const std::string lastKey = allKeys.empty() ? std::string() : allKeys.back();
    const std::size_t keyCount = allKeys.size();
    Value comdata;
    // A stored None does not count as an answer: the database is asked again.
    if (const Value* cached = allComDataMap_.find(Value(allKeyStr)); cached && !cached->isNone()) {
        logger_.debug("[ComData] Fetched from cache");
        comdata = *cached;
    } else {
        comdata = db_->query(icKeys, section, true).data;
        // Stored as received, before the reshaping below, so that a cached answer goes through the
        // same steps as a fresh one.
        allComDataMap_.set(Value(allKeyStr), comdata);
    }
    allKeys.clear();
    // Needed after a cache hit too: the earlier sections were queued but not requested, and would
    // otherwise go out with the next call.
    db_->cleanQueryCache();
    // A request of one key is answered with that key's value alone: give it its key back.
    if (pyops::intOf(board) == 1 && keyCount == 1 && !comdata.isDict()) {
        comdata = Dict{{lastKey, comdata}};
    }
    // A lone mapping becomes a list of one, so the loop below can treat each element as one
    // section.
    if (comdata.isDict()) comdata = Value::list({comdata});
    logger_.debug("{}",
                  "[ComData] Fetched from " + decimal(board) + " boards: " + pysem::str(comdata));

    ValueList grouped;
    for (const Value& element : iterable(comdata)) {
        if (!element.isDict()) {
            throw TypeError("'" + element.typeName() + "' object is not a mapping");
        }
        const Dict& answers = element.asDict();
        Dict byStep;
        std::optional<std::string> current;
        ValueList run;
        for (std::size_t k = 0; k < answers.size(); ++k) {
            const Value parts = splitDots(answers.keyAt(k));
            const std::string step = pyops::item(parts, Value(2)).asStr();
            // A change of step closes the run before it, so the answers of one step must stand
            // next to each other. Keys with the steps COM_1, COM_1, COM_2 and values a, b, c give
            // COM_1: [a, b] and COM_2: [c].
            if (step != current) {
                if (current) byStep.set(*current, Value(std::move(run)));
                // The old list was moved from, so a new one is assigned before it is filled again.
                run = ValueList{};
                current = step;
            }
            run.push_back(answers.valueAt(k));
        }
        // The last run has no following step to close it. An answer without keys leaves current
        // empty and gives an empty mapping.
        if (current) byStep.set(*current, Value(std::move(run)));
        grouped.emplace_back(std::move(byStep));
    }
    return Value(std::move(grouped));
}

}  // namespace orv::tables
