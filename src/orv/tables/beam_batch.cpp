/*
 * Reads, checks and stores beam settings for whole TX and RX sections at once. getBatchBeamPattern
 * returns the sections a filter selects, from the table in memory or from one the host's callback
 * loads. setBatchBeamPattern reads its option as a set of flags: with SAVE it hands over to
 * saveBatch, which replaces or merges the sections and then saves; without SAVE it leaves the
 * table alone. validateBatch and mergeBatch both walk the batch through forEachEntry. Replacing
 * the table or its sections here raises version_ under the same lock.
 */
#include <optional>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/beam_args.hpp"
#include "orv/tables/beam_manager.hpp"

namespace orv::tables {

namespace {

constexpr std::int64_t bit(BTSetOption o) { return static_cast<std::int64_t>(o); }

const Dict& sectionOf(const Value& section) {
    if (!section.isDict()) {
        throw TypeError("A batch's mode section must be a mapping, not " + section.typeName());
    }
    return section.asDict();
}

// The RF mode a batch key names exactly ("TX", "RX"); other keys (a table's header fields,
// any other spelling) are not mode sections.
std::optional<RFMode> modeNamed(const Value& key) {
    if (!key.isStr()) return std::nullopt;
    const auto value = EnumTraits<RFMode>::type().valueOf(key.asStr());
    if (!value) return std::nullopt;
    return static_cast<RFMode>(*value);
}

// Any beam_type other than BEAM makes the callers treat the entry as a channel configuration.
bool isSteeringEntry(const Value& entry) {
    return pyops::item(entry, Value("beam_type")) ==
           Value(static_cast<std::int64_t>(BeamType::BEAM));
}

// Calls `visit(mode, id key, entry)` for every entry of every mode section, in order; the
// first result that is not OK ends the walk.
template <class Visit>
RetType forEachEntry(const Value& batch, Visit&& visit) {
    const Dict& sections = batch.asDict();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::optional<RFMode> mode = modeNamed(sections.keyAt(i));
        if (!mode) continue;
        const Dict& entries = sectionOf(sections.valueAt(i));
        for (std::size_t k = 0; k < entries.size(); ++k) {
            RetType r = visit(Value(*mode), entries.keyAt(k), entries.valueAt(k));
            if (!r.ok()) return r;
        }
    }
    // A batch with no mode sections, or only empty ones, ends here as OK.
    return RetType();
}

}  // namespace

RetType BeamPatternTableManager::getBatchBeamPattern(const Value& modeFilter,
                                                     const HostCallback& callback) {
    const EnumType& filterType = EnumTraits<BTModeFilter>::type();
    // Converted first, so an invalid filter throws before the host is asked to load anything.
    const std::int64_t filter = beam_args::flagBits(filterType, modeFilter);
    logger_.info("getBatchBeamPattern with filter: {}",
                 pysem::str(Value(EnumMember{&filterType, filter})));
    std::optional<RetType> loaded;
    if (callback) {
        logger_.info("calling _load()");
        loaded = load(freq(), tessel(), callback);  // the host's code, without the lock
        if (!loaded->ok()) return *loaded;
    }
    const auto held = lock();
    // A loaded table replaces whatever is held by now, including changes made while the host's
    // code ran. Only a call without a callback can find no table and be refused.
    if (loaded) {
        keepTable(std::move(loaded->data));
        ++version_;
    } else if (!table_) {
        return notReady();
    }
    Dict out;
    for (BTModeFilter mode : {BTModeFilter::TX, BTModeFilter::RX}) {
        if ((filter & static_cast<std::int64_t>(mode)) == 0) continue;
        // The filter member's name doubles as the section's key, so BTModeFilter and RFMode must
        // spell TX and RX alike. A filter of TX alone gives a dict with just the "TX" section, and
        // a filter of 0 gives an empty one.
        const Value key(enumName(mode));
        out.set(key, pyops::item(*table_, key));
    }
    return RetType(RetCode::OK, std::nullopt, Value(std::move(out)));
}

// The checks and the host's callback run without the lock: the steps that read or change the
// table take it themselves.
RetType BeamPatternTableManager::setBatchBeamPattern(const Value& batch, const Value& option,
                                                     const HostCallback& callback) {
    if (!batch.isDict()) {
        throw TypeError("batch_config must be a mapping, not " + batch.typeName());
    }
    const EnumType& optionType = EnumTraits<BTSetOption>::type();
    const std::int64_t bits = beam_args::flagBits(optionType, option);
    logger_.info("setBatchBeamPattern with option: {}",
                 pysem::str(Value(EnumMember{&optionType, bits})));
    // SAVE decides the path before the other flags are looked at, so GET makes no difference to a
    // save, which returns the stored table anyway.
    if (bits & bit(BTSetOption::SAVE)) return saveBatch(batch, bits, callback);
    RetType result;
    if (bits & bit(BTSetOption::VALIDATE)) {
        RetType checked = validateBatch(batch);
        if (!checked.ok()) return checked;
    }
    // GET hands back the batch as it was given, not the table in memory.
    if (bits & bit(BTSetOption::GET)) result.data = batch;
    return result;
}

// Steering entries go to the beam check with their gain and angles, all others to
// validateChannelConfig. The first entry that fails ends the walk, and its result is returned.
RetType BeamPatternTableManager::validateBatch(const Value& batch) {
    return forEachEntry(batch, [&](const Value& mode, const Value&, const Value& entry) {
        if (!isSteeringEntry(entry)) return validateChannelConfig(entry, mode);
        const Value& steering = pyops::item(entry, Value("beam_config"));
        const Value& gain = pyops::item(steering, Value("db"));
        const Value& theta = pyops::item(steering, Value("theta"));
        const Value& phi = pyops::item(steering, Value("phi"));
        // Fetched anew for each steering entry, so no copy of the checks is kept across the walk.
        // Without a beam check the entry cannot be judged, and the TypeError has the wording
        // Python uses for calling None.
        const std::optional<BeamChecks> checks = checksNow();
        if (!checks || !checks->beam) throw TypeError("'NoneType' object is not callable");
        return checks->beam(mode, gain, theta, phi, Value());
    });
}

// Entries are written one at a time through setBeamPattern, so when one is refused, those before
// it stay in the table.
RetType BeamPatternTableManager::mergeBatch(const Value& batch) {
    return forEachEntry(batch, [&](const Value& mode, const Value& id, const Value& entry) {
        // Batch ids may be text, as JSON keys are: "12" becomes the number 12.
        const Value beamId(pysem::toInt(id));
        const Value& type = pyops::item(entry, Value("beam_type"));
        const Value& config =
            pyops::item(entry, Value(isSteeringEntry(entry) ? "beam_config" : "channel_config"));
        const Value& description = pyops::item(entry, Value("beam_description"));
        return setBeamPattern(mode, beamId, type, config, description, false);
    });
}

RetType BeamPatternTableManager::saveBatch(const Value& batch, std::int64_t option,
                                           const HostCallback& callback) {
    // Nothing to merge into: saving now would overwrite the stored file with nothing.
    if (!sharedBeamTable()) return notReady();
    Value stored;
    if (option & bit(BTSetOption::REPLACE_ALL)) {
        // Both sections are looked at before either is taken, and checked first when asked,
        // so a refused batch leaves the table whole.
        const Value& tx = pyops::item(batch, Value(enumName(RFMode::TX)));
        const Value& rx = pyops::item(batch, Value(enumName(RFMode::RX)));
        // Called only for the TypeError they throw when a section is not a mapping; the returned
        // references are not needed.
        sectionOf(tx);
        sectionOf(rx);
        if (option & bit(BTSetOption::VALIDATE)) {
            RetType checked = validateBatch(batch);
            if (!checked.ok()) return checked;
        }
        const auto held = lock();
        // Checked again because the lock was not held during validation, and the table may have
        // gone since the first check.
        if (!table_) return notReady();
        Dict& table = editableTable().asDict();
        table.set(Value(enumName(RFMode::TX)), tx);
        table.set(Value(enumName(RFMode::RX)), rx);
        ++version_;
        // Taken under the lock that covered the replacement, so no other thread's change comes
        // between the two.
        stored = *table_;
    } else {
        RetType merged = mergeBatch(batch);
        if (!merged.ok()) return merged;
        std::optional<Value> table = beamTable();
        if (!table) return notReady();
        stored = std::move(*table);
    }
    // Runs after the lock of the replace branch has been released, since the callback is the
    // host's code. If saving fails, the error is returned but the table in memory keeps the new
    // settings.
    RetType saved = saveToBeamTableFile(callback, &stored);
    if (!saved.ok()) return saved;
    return RetType(RetCode::OK, std::nullopt, std::move(stored));
}

}  // namespace orv::tables
