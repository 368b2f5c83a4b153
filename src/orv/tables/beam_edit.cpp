/*
 * Changes one beam of the table, switches it between steering and channel form, or returns it to
 * its default. The edit is planned on an entry of its own: the beam is looked up, the new settings
 * are merged in, and the device's checks run without the manager's lock. The result is stored
 * under the lock if version_ still has the number read before planning; otherwise planning starts
 * over. Exceptions raised during the edit become an ERROR_BF_BEAM result, while a wrongly typed
 * beam id, config or description raises to the caller.
 */
#include <string>

#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/beam_args.hpp"
#include "orv/tables/beam_manager.hpp"

namespace orv::tables {

namespace {

constexpr const char* kEditFailed = "SetBeamPattern exception";

[[noreturn]] void notCallable() { throw TypeError("'NoneType' object is not callable"); }

Dict& mappingOf(Value& v) {
    if (!v.isDict()) throw TypeError("'" + v.typeName() + "' object is not a mapping");
    return v.asDict();
}

// `db, theta, phi = values`.
const ValueList& threeValues(const Value& values) {
    if (!values.isSequence()) {
        throw TypeError("cannot unpack non-iterable " + values.typeName() + " object");
    }
    if (values.items().size() != 3) {
        throw ValueError("expected 3 values to unpack, got " +
                         std::to_string(values.items().size()));
    }
    return values.items();
}

// Board by board, each given key replaces the stored one whole or is added; a board the
// entry lacks is an error.
void mergeChannelConfig(Value& entry, const Value& config) {
    // The merge works on the planned entry, so a throw at a later board leaves the table as it
    // was. Replacing whole means that a stored channel_1 of {sw, db, deg} given {db: 5} ends up as
    // {db: 5} alone, without sw and deg.
    Value& stored = pyops::item(entry, Value("channel_config"));
    const Dict& boards = config.asDict();
    for (std::size_t i = 0; i < boards.size(); ++i) {
        Dict& board = mappingOf(pyops::item(stored, boards.keyAt(i)));
        const Value& given = boards.valueAt(i);
        if (!given.isDict()) {
            throw AttributeError("'" + given.typeName() + "' object has no attribute 'items'");
        }
        for (std::size_t k = 0; k < given.asDict().size(); ++k) {
            board.set(given.asDict().keyAt(k), given.asDict().valueAt(k));
        }
    }
}

}  // namespace

RetType BeamPatternTableManager::setBeamPattern(const Value& mode, const Value& beamId,
                                                const Value& beamType, const Value& config,
                                                const Value& description, bool save) {
    if (!pyops::isInt(beamId) && !beamId.isFloat()) {
        throw TypeError("beamId must be a number, not " + beamId.typeName());
    }
    if (!config.isNone() && !config.isDict()) {
        throw TypeError("config must be a dict or None, not " + config.typeName());
    }
    if (!description.isNone() && !description.isStr()) {
        throw TypeError("description must be text or None, not " + description.typeName());
    }
    // The conversion stands before the try, so a number it cannot convert raises to the caller
    // instead of becoming an error result. 5.0 becomes 5 here, so the lookup and the store both
    // use the key "5".
    const std::int64_t id = pysem::toInt(beamId);
    try {
        return editBeam(mode, id, beamType, config, description, save);
    } catch (const std::exception&) {
        log::logFailure(logger_, kEditFailed);
        return RetType(RetCode::ERROR_BF_BEAM, kEditFailed);
    }
}

// The checks run without the lock (they are the device's, which may be the application's own
// code); what they passed is stored only where the table did not change meanwhile, else the
// edit is planned again from the table as it is then.
RetType BeamPatternTableManager::editBeam(const Value& mode, std::int64_t beamId,
                                          const Value& beamType, const Value& config,
                                          const Value& description, bool save) {
    const Value rfMode = beam_args::memberOf(EnumTraits<RFMode>::type(), mode);
    for (;;) {
        // Read before planning, so that a change made while the checks run shows as a different
        // number below. If 7 is read here and 8 is found after the checks, the plan is dropped and
        // made again; the device's checks may therefore be called several times for one edit.
        const std::uint64_t read = locked(version_);
        std::optional<RetType> refused;
        std::optional<Value> result =
            plannedEntry(rfMode, beamId, beamType, config, description, refused);
        if (refused) return *refused;
        const auto held = lock();
        if (version_ != read) continue;
        logger_.info("Set/update beam:{} pattern -> {}", beamId,
                     result ? pysem::str(*result) : "None");
        // The section is fetched under this lock and for this pass alone, since editableTable may
        // swap in a copy while a reader still shares the table.
        Dict& section = mappingOf(modeSection(rfMode));
        const Value key(std::to_string(beamId));
        if (!result) {
            // No result and no refusal means back to the default: with no stored entry,
            // getBeamPattern builds one. An id without a stored entry raises KeyError, which
            // setBeamPattern turns into its error result.
            if (!section.erase(key)) throw KeyError(pysem::repr(key), key);
        } else {
            section.set(key, std::move(*result));
        }
        ++version_;
        break;
    }
    // The loop's lock is released by now and the change is already in memory, so a failed save is
    // reported but does not undo the edit.
    if (save) return saveToBeamTableFile();
    return RetType();
}

// Has three outcomes: an entry to store, nullopt with `refused` set when the lookup or a check
// said no, and nullopt with `refused` empty when the stored entry is to be erased. The caller has
// to test `refused` first.
std::optional<Value> BeamPatternTableManager::plannedEntry(const Value& rfMode, std::int64_t beamId,
                                                           const Value& beamType,
                                                           const Value& config,
                                                           const Value& description,
                                                           std::optional<RetType>& refused) {
    RetType found = getBeamPattern(rfMode, Value(beamId));
    if (!found.ok()) {
        refused = std::move(found);
        return std::nullopt;
    }
    // The table changes only once every check has passed.
    Value entry = found.data;
    const Value typeMember = beam_args::memberOf(EnumTraits<BeamType>::type(), beamType);
    if (!typeMember.isEnum<BeamType>()) {
        throw TypeError(pysem::repr(beamType) + " is not a BeamType");
    }
    const BeamType type = typeMember.as<BeamType>();
    if (!description.isNone()) mappingOf(entry).set("beam_description", description);
    mappingOf(entry).set("beam_type", static_cast<std::int64_t>(type));

    if (type == BeamType::BEAM) {
        const Value* channels = entry.asDict().find(Value("channel_config"));
        if (channels && !channels->isNone()) {
            // A former channel beam starts over from the default steering beam: its channel
            // settings go, and so does its stored description unless this call gives one.
            Dict fresh;
            generateDefaultBeam(fresh, BeamType::BEAM, rfMode.as<RFMode>());
            if (!description.isNone()) fresh.set("beam_description", description);
            entry = Value(std::move(fresh));
        }
        // Without a config the beam's present steering values are checked again. With one, db,
        // theta and phi must all be there, and its other keys are ignored.
        const Value& source = config.isNone() ? pyops::item(entry, Value("beam_config")) : config;
        const Value gain = pyops::item(source, Value("db"));
        const Value theta = pyops::item(source, Value("theta"));
        const Value phi = pyops::item(source, Value("phi"));
        const std::optional<BeamChecks> checks = checksNow();
        if (!checks || !checks->beam) notCallable();
        RetType checked = checks->beam(rfMode, gain, theta, phi, Value());
        if (!checked.ok()) {
            refused = std::move(checked);
            return std::nullopt;
        }
        // What the check answers is stored, not what was asked for: ask for 10, 30, 0, get back
        // 9.5, 30, 0, and db is kept as 9.5.
        const ValueList& values = threeValues(checked.data);
        Dict& steering = mappingOf(pyops::item(entry, Value("beam_config")));
        steering.set("db", values[0]);
        steering.set("theta", values[1]);
        steering.set("phi", values[2]);
        return entry;
    }
    const Value* steering = entry.asDict().find(Value("beam_config"));
    if (steering && !steering->isNone() && config.isNone()) {
        // A steering beam asked to become a channel beam without settings returns to its
        // default channel pattern.
        logger_.debug("Skip check beam:{} due to original type is beam_config", beamId);
        return std::nullopt;
    }
    if (config.isNone()) {
        logger_.debug("Skip assign channel config, just checking original gains");
    } else {
        mergeChannelConfig(entry, config);
    }
    RetType checked;
    try {
        // The merged entry is checked as a whole, so a change to one board can be refused because
        // of another board's gains.
        checked = validateChannelConfig(entry, rfMode);
    } catch (const std::exception&) {
        log::logFailure(logger_, "Invalid channel config");
        throw;
    }
    if (!checked.ok()) {
        RetType r(RetCode::ERROR_BF_BEAM,
                  "BeamID_" + std::to_string(beamId) +
                      ": Checking channel config failed: " + checked.msg.value_or("None"));
        logger_.error("{}", *r.msg);
        refused = std::move(r);
        return std::nullopt;
    }
    return entry;
}

// The reference points into the table, so the caller must hold the lock from this call until its
// last write.
Value& BeamPatternTableManager::modeSection(const Value& mode) {
    if (!table_) throw TypeError("'NoneType' object is not subscriptable");
    return pyops::item(editableTable(), Value(pyops::memberName(mode)));
}

// Reads the layout, which never changes, and the checks as they are at its start: the checks
// are the device's, which may be the application's own code, and run without the lock.
RetType BeamPatternTableManager::validateChannelConfig(const Value& entry, const Value& mode) {
    const std::optional<BeamChecks> checks = checksNow();
    const Value& boards = pyops::item(entry, Value("channel_config"));
    // Every IC is a group of its own, with its own ranges.
    const std::int64_t groups = layout_.boards * layout_.icsPerBoard;
    for (std::int64_t i = 0; i < groups; ++i) {
        // The check counts ICs from 0, the board keys count from 1: with 2 boards of 4 ICs, i runs
        // from 0 to 7 and i = 5 reads "board_6".
        const std::int64_t n = i + 1;
        const Value& board = pyops::item(boards, Value("board_" + std::to_string(n)));
        const Value& commonGain = pyops::item(board, Value("common_db"));
        ValueList gains;
        for (std::int64_t m = 1; m <= layout_.channelsPerIc; ++m) {
            const Value& channel = pyops::item(board, Value("channel_" + std::to_string(m)));
            gains.push_back(pyops::item(channel, Value("db")));
        }
        const Value gainList(std::move(gains));
        logger_.debug("Checking board_{} gain list: {} with common gain: {}", n,
                      pysem::str(gainList), pysem::str(commonGain));
        if (!checks || !checks->icGain) notCallable();
        if (!checks->icGain(mode, Value(i), gainList, commonGain).ok()) {
            RetType r(RetCode::ERROR_BF_BEAM,
                      "Checking board_" + std::to_string(n) + " gain list failed");
            logger_.error("{}", *r.msg);
            return r;
        }
        logger_.debug("Checked  board_{} gain list: {}", n, pysem::str(gainList));
    }
    return RetType();
}

}  // namespace orv::tables
