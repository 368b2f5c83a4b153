/*
 * Answers queries about the DR, COMDR, ELEDR and COMSTEPDR ranges. getXXXDR walks every mode and
 * chain through boardRanges and keeps the result in allXXXDR_, ordered by range name, mode value
 * and chain; the COMDR and ELEDR getters all read from it, and a parse() without a stream drops
 * it. webMode_ and supportPolar_ decide whether the ranges come from the remote database or the
 * table, and in which shape. DR is read separately, and drView keeps pointers to its entries for
 * as long as revision_ stays the same.
 */
#include "orv/base/enums.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/cali_manager.hpp"

namespace orv::tables {

namespace {

// Enum(value): the member with that value, ValueError when there is none.
template <OrvEnum E>
Value memberByValue(const Value& v) {
    const std::int64_t n = pyops::intOf(v);
    if (!EnumTraits<E>::type().hasValue(n)) {
        throw ValueError(pysem::repr(v) + " is not a valid " + EnumTraits<E>::type().name);
    }
    return Value(static_cast<E>(n));
}

// The `value` of an enum member: the position of its per-mode list.
Value modeIndex(const Value& mode) {
    if (!mode.isEnum()) {
        throw AttributeError("'" + mode.typeName() + "' object has no attribute 'value'");
    }
    return Value(mode.asEnum().value);
}

// Chains are counted from 0 but named from 1, so index 0 is BOARD_1.
Value chainName(std::int64_t i) { return Value("BOARD_" + std::to_string(i + 1)); }

Value withoutSingleList(const Value& v) {
    // Unwraps one level only: [[0, 5]] becomes [0, 5], while [0, 5] and an empty list stay as they
    // are.
    if (v.isList() && v.items().size() == 1) return v.items()[0];
    return v;
}

// The range name of a key: its text after the last ".".
std::string rangeName(const Value& key) {
    if (!key.isStr()) {
        throw AttributeError("'" + key.typeName() + "' object has no attribute 'split'");
    }
    const std::string& k = key.asStr();
    const std::size_t dot = k.rfind('.');
    return dot == std::string::npos ? k : k.substr(dot + 1);
}

}  // namespace

RetType CalibrationTableManager::getDR(const Value& rfMode) {
    const auto held = lock();
    try {
        if (rfMode.isNone()) {
            // A dual-polarisation unit is answered from the table even in web mode; the mode
            // lookup below follows the same rule.
            if (webMode_ && !supportPolar_) return db_->query(Value("DR"));
            return RetType(RetCode::OK, std::nullopt, pyops::item(table(), Value("DR")));
        }
        Value mode = rfMode;
        if (pyops::isInt(mode)) {
            // The same number can stand for different members in the two enums, so the unit's kind
            // decides which one is used.
            mode = supportPolar_ ? memberByValue<CellRFMode>(mode) : memberByValue<RFMode>(mode);
        }
        if (supportPolar_) {
            if (mode.isEnum<CellRFMode>() && mode.as<CellRFMode>() == CellRFMode::STANDBY) {
                logger_.warning("DR not support for STANDBY mode");
                // Keeps the default code, which counts as OK, so only the message tells a caller
                // that there is no range.
                RetType standby;
                standby.msg = "DR not support for STANDBY mode";
                return standby;
            }
        } else if (webMode_) {
            return db_->query(Value::list({Value("DR"), Value(pyops::memberName(mode))}));
        }
        const Value& dr = pyops::item(table(), Value("DR"));
        return RetType(RetCode::OK, std::nullopt, pyops::item(dr, Value(pyops::memberName(mode))));
    } catch (const TableDbError& e) {
        return answerDbError(e);
    }
}

// Finds the DR range of a mode without copying it. Null means that there is no direct answer: web
// mode, a dual-polarisation unit, no table, a mode that is not an RFMode member, or no such entry.
const Value* CalibrationTableManager::drView(const Value& rfMode) {
    const auto held = lock();
    if (webMode_ || supportPolar_ || !caliTable_ || !rfMode.isEnum<RFMode>()) return nullptr;
    // The kept pointers lead into the table's tree, so they are used only under the revision they
    // were found in.
    if (keptDRRevision_ != revision_) {
        keptDR_.clear();
        keptDRRevision_ = revision_;
    }
    const std::int64_t mode = rfMode.asEnum().value;
    for (const auto& [kept, range] : keptDR_) {
        if (kept == mode) return range;
    }
    if (!caliTable_->isDict()) return nullptr;
    const Value* dr = caliTable_->asDict().find(Value("DR"));
    const Value* range =
        dr && dr->isDict() ? dr->asDict().find(Value(rfMode.asEnum().name())) : nullptr;
    // Only a found range is kept; a missing one is searched for again on the next call.
    if (range) keptDR_.emplace_back(mode, range);
    return range;
}

Value CalibrationTableManager::getXXXDR(const Value& key) {
    const auto held = lock();
    if (allXXXDR_) {
        logger_.debug("Fetch {} from cache", pysem::str(key));
        return pyops::item(*allXXXDR_, key);
    }
    // Each IC counts as one chain: 2 boards of 4 ICs give 8 chains, BOARD_1 to BOARD_8.
    const std::int64_t chains = layout_.boards * layout_.icsPerBoard;
    const auto& modes = EnumTraits<RFMode>::type().members;
    Dict cache;
    for (const char* name : {"COMDR", "ELEDR", "COMSTEPDR"}) {
        if (supportPolar_ && std::string_view(name) == "COMSTEPDR") continue;
        // One empty list per mode, later indexed by the member's value, so the values have to run
        // from 0 to the number of modes less one.
        cache.set(name, Value(ValueList(modes.size(), Value(ValueList{}))));
    }
    // Built aside and kept only when complete: a failed walk leaves no partial cache that
    // later calls would take for the whole table.
    Value walk(std::move(cache));
    for (const auto& [mode, value] : modes) {
        for (std::int64_t i = 0; i < chains; ++i) {
            const Value ranges = boardRanges(mode, chainName(i));
            if (!ranges.isDict()) {
                throw AttributeError("'" + ranges.typeName() + "' object has no attribute 'items'");
            }
            const Dict& found = ranges.asDict();
            for (std::size_t k = 0; k < found.size(); ++k) {
                // Only the names given a list above can be filled; a range with another name makes
                // this lookup fail.
                Value& perMode = pyops::item(walk, Value(rangeName(found.keyAt(k))));
                // Chains are visited in order, so the list position is the chain index: COMDR for
                // mode value 1 and BOARD_3 ends up at ["COMDR"][1][2].
                pyops::item(perMode, Value(value))
                    .items()
                    .push_back(withoutSingleList(found.valueAt(k)));
            }
        }
    }
    allXXXDR_ = std::move(walk);
    logger_.info("All DR: {}", pysem::str(*allXXXDR_));
    return pyops::item(*allXXXDR_, key);
}

// The ranges of one chain and mode, keyed by range name (or, from the remote database, by
// "<mode>.<range name>").
Value CalibrationTableManager::boardRanges(const std::string& mode, const Value& chain) {
    if (supportPolar_) {
        Dict com, ele;
        const Value& level = pyops::item(pyops::item(table(), chain), Value(mode));
        for (const auto& [pol, bits] : EnumTraits<POLARIZATION>::type().members) {
            // DUAL has no entry of its own in the result, which holds one range for each other
            // polarisation.
            if (bits == static_cast<std::int64_t>(POLARIZATION::DUAL)) continue;
            const Value& ranges = pyops::item(level, Value(pol));
            com.set(pol, pyops::item(ranges, Value("COMDR")));
            ele.set(pol, pyops::item(ranges, Value("ELEDR")));
        }
        return Dict{{"COMDR", Value(std::move(com))}, {"ELEDR", Value(std::move(ele))}};
    }
    if (webMode_) {
        auto key = [&](const char* name) { return Value::list({Value(mode), Value(name)}); };
        // All three ranges of a chain are asked for in one query rather than three.
        return db_->query(Value::list({key("COMDR"), key("ELEDR"), key("COMSTEPDR")}), chain).data;
    }
    const Value& level = pyops::item(pyops::item(table(), chain), Value(mode));
    return Dict{{"COMDR", pyops::item(level, Value("COMDR"))},
                {"ELEDR", pyops::item(level, Value("ELEDR"))},
                {"COMSTEPDR", pyops::item(level, Value("COMSTEPDR"))}};
}

RetType CalibrationTableManager::getCOMDR() {
    const auto held = lock();
    try {
        // The first call may have to query the database for the whole walk, so a TableDbError can
        // surface here and is turned into a RetType.
        return RetType(RetCode::OK, std::nullopt, getXXXDR(Value("COMDR")));
    } catch (const TableDbError& e) {
        return answerDbError(e);
    }
}

RetType CalibrationTableManager::getELEDR() {
    const auto held = lock();
    try {
        return RetType(RetCode::OK, std::nullopt, getXXXDR(Value("ELEDR")));
    } catch (const TableDbError& e) {
        return answerDbError(e);
    }
}

// boardIdx is the chain's position in the walk, so 0 means BOARD_1. Unlike getCOMDR(), this lets a
// TableDbError through to the caller.
Value CalibrationTableManager::getBoardCOMDR(const Value& mode, const Value& boardIdx) {
    const auto held = lock();
    const Value m = pyops::isInt(mode) ? memberByValue<RFMode>(mode) : mode;
    // getXXXDR() returns a temporary; the item is copied into the result before that temporary
    // ends, so this must not become a returned reference.
    return pyops::item(pyops::item(getXXXDR(Value("COMDR")), modeIndex(m)), boardIdx);
}

Value CalibrationTableManager::getBoardELEDR(const Value& mode, const Value& boardIdx) {
    const auto held = lock();
    const Value m = pyops::isInt(mode) ? memberByValue<RFMode>(mode) : mode;
    // Reads the same cache as getBoardCOMDR(), so whichever is called first pays for the walk.
    return pyops::item(pyops::item(getXXXDR(Value("ELEDR")), modeIndex(m)), boardIdx);
}

}  // namespace orv::tables
