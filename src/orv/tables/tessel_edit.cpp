/*
 * Keeps the table of Tessel kits in table_ and their files in step with edits: kits are added,
 * updated, renamed, saved and deleted. setTesselInfo checks its input, builds a whole record and
 * hands it to storeKit, which changes only the table unless a custom kit gets a new name. Renaming
 * is a save under the new name followed by a removal of the old one, so the new entry must be in
 * table_ beforehand. Saving and removing share one order: check the name, check the table, then
 * either forward to the callback or work on the kit's file.
 */
#include <fmt/format.h>

#include <filesystem>

#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/text_encode.hpp"
#include "orv/tables/kit_name.hpp"
#include "orv/tables/table_files.hpp"
#include "orv/tables/tessel_files.hpp"
#include "orv/tables/tessel_manager.hpp"
#include "orv/tables/tessel_names.hpp"

namespace orv::tables {

namespace {

// The caller makes the test and passes its result as `ok`; `v` serves only to name the type in the
// message, as in "Argument 'spacing' has incorrect type (expected list, got str)".
void requireKind(const char* name, const Value& v, bool ok, const char* expected) {
    if (!ok) {
        throw TypeError(std::string("Argument '") + name + "' has incorrect type (expected " +
                        expected + ", got " + v.typeName() + ")");
    }
}

Value floats(const Value& list) {
    ValueList out;
    for (const Value& v : list.items()) out.emplace_back(pysem::toFloat(v));
    return Value(std::move(out));
}

// Unlike floats, whose input setTesselInfo has already found to be a list, this may get anything
// from inside an offsets mapping, so it tests for a sequence itself.
Value ints(const Value& values) {
    if (!values.isSequence()) {
        throw TypeError("'" + values.typeName() + "' object is not iterable");
    }
    ValueList out;
    for (const Value& v : values.items()) out.emplace_back(pysem::toInt(v));
    return Value(std::move(out));
}

// A list of offsets, or a mapping from polarisation name to a list of them.
Value offsets(const Value& v) {
    if (v.isList()) return ints(v);
    if (!v.isDict()) throw AttributeError("'" + v.typeName() + "' object has no attribute 'items'");
    Dict out;
    const Dict& byPolar = v.asDict();
    // Keys are kept as they are and each value must itself be a sequence: {"H": [0, 1], "V": 3}
    // throws at the 3, and no partly built mapping gets out.
    for (std::size_t i = 0; i < byPolar.size(); ++i) {
        out.set(byPolar.keyAt(i), ints(byPolar.valueAt(i)));
    }
    return Value(std::move(out));
}

RetType named(std::string name) {
    return RetType(RetCode::OK, std::nullopt, Value(std::move(name)));
}

}  // namespace

// ---- setTesselInfo ---------------------------------------------------------------------------

RetType TesselTableManager::setTesselInfo(const Value& kitName, const Value& spacing,
                                          const Value& steeringH, const Value& steeringV,
                                          const Value& offsetTx, const Value& offsetRx,
                                          const Value& custom, const KeywordCallback& callback,
                                          const Value& devType, const Value& newKitName) {
    // These checks stand outside the try, so a wrong kind reaches the caller as a TypeError, while
    // a std::exception thrown further down is logged and returned as ERROR_BF_TESSEL.
    requireKind("kitName", kitName, kitName.isStr(), "str");
    requireKind("spacing", spacing, spacing.isList(), "list");
    requireKind("steeringH", steeringH, steeringH.isList(), "list");
    requireKind("steeringV", steeringV, steeringV.isList(), "list");
    try {
        // Fields are checked only when no device type is given. With an explicit devType, just the
        // number conversions in newRecord stand between the values and the table.
        if (devType.isNone()) {
            if (auto failed = countFailure(spacing, steeringH, steeringV, offsetTx, offsetRx)) {
                return *failed;
            }
        }
        // The record is finished before storeKit looks at the table, so a conversion that throws
        // leaves table_ as it was.
        Dict record = newRecord(spacing, steeringH, steeringV, offsetTx, offsetRx, custom, devType);
        return storeKit(kitName.asStr(), std::move(record), custom, callback, newKitName);
    } catch (const std::exception&) {
        log::logFailure(logger_, "exception");
        return RetType(RetCode::ERROR_BF_TESSEL, "exception");
    }
}

std::optional<RetType> TesselTableManager::countFailure(const Value& spacing,
                                                        const Value& steeringH,
                                                        const Value& steeringV,
                                                        const Value& offsetTx,
                                                        const Value& offsetRx) const {
    std::vector<std::string> failed;
    // The steering ranges are looked at only once the spacing passed: one name at most.
    if (!checkTesselField("SPACING", spacing)) {
        failed.push_back("'SPACING'");
    } else if (!checkTesselField("STEERING_H", steeringH)) {
        failed.push_back("'STEERING_H'");
    } else if (!checkTesselField("STEERING_V", steeringV)) {
        failed.push_back("'STEERING_V'");
    }
    // The offsets are checked whatever the chain above found. Bad spacing, bad steeringH and bad
    // offsetTx together give "['SPACING', 'OFFSET_TX']": the steering fault shows only once the
    // spacing is right.
    if (!checkTesselField("OFFSET_TX", offsetTx)) failed.push_back("'OFFSET_TX'");
    if (!checkTesselField("OFFSET_RX", offsetRx)) failed.push_back("'OFFSET_RX'");
    if (failed.empty()) return std::nullopt;
    return RetType(RetCode::ERROR_BF_TESSEL,
                   fmt::format("Tessel field checking failed: [{}]", fmt::join(failed, ", ")));
}

Dict TesselTableManager::newRecord(const Value& spacing, const Value& steeringH,
                                   const Value& steeringV, const Value& offsetTx,
                                   const Value& offsetRx, const Value& custom,
                                   const Value& devType) const {
    Dict record;
    record.set("DEV_TYPE", devType.isNone() ? devtype_ : devType);
    record.set("TYPE", custom);
    record.set("SPACING", floats(spacing));
    record.set("STEERING_H", floats(steeringH));
    record.set("STEERING_V", floats(steeringV));
    record.set("OFFSET_TX", offsets(offsetTx));
    record.set("OFFSET_RX", offsets(offsetRx));
    return record;
}

RetType TesselTableManager::storeKit(std::string kitName, Dict record, const Value& custom,
                                     const KeywordCallback& callback, const Value& newKitName) {
    const bool customArg = custom == Value(1);
    // The lookup uses the name as given, before kitFullName can change it.
    Value* stored = table_.find(Value(kitName));
    if (!stored) {
        if (customArg) {
            logger_.debug("Set new Tessel");
            // With a callback the kit may be stored under another name than the one passed in, so
            // callers must go on with the name in the returned RetType.
            if (callback) kitName = kitFullName(kitName);
        } else {
            logger_.debug("WEB-ORV loaded official Tessel");
        }
        table_.set(Value(kitName), Value(std::move(record)));
        return named(std::move(kitName));
    }
    if (!customArg) {
        logger_.warning("Duplicated official Tessel case -> skip it");
        return named(std::move(kitName));
    }
    // An official kit must never turn into a custom one, which could then be deleted.
    if (!isCustom(*stored)) return *refusal(kitName + " must be customized Tessel for update");
    if (newKitName.isNone()) {
        logger_.debug("Exist the same Tessel -> just update");
        Dict& entries = stored->asDict();
        // The update merges: keys in `record` are overwritten, and other keys of the stored kit
        // stay. Only the table changes here; the file follows with a later save.
        for (std::size_t i = 0; i < record.size(); ++i) {
            entries.set(record.keyAt(i), record.valueAt(i));
        }
        return named(std::move(kitName));
    }
    const std::string fullName = kitFullName(pyops::concat("", newKitName));
    // Both names are checked before the new entry goes in, so a refused name leaves the table
    // unchanged.
    if (auto r = unsafeName(Value(kitName))) return *r;
    if (auto r = unsafeName(Value(fullName))) return *r;
    // This must come before renameTessel, whose save reads the record from table_ under the new
    // name. The entry holds `record` alone; nothing is merged in from the old kit.
    table_.set(Value(fullName), Value(std::move(record)));
    RetType renamed = renameTessel(Value(kitName), Value(fullName), callback);
    if (!renamed.ok()) {
        logger_.error("Rename file failed");
        return renamed;
    }
    return named(fullName);
}

// ---- deleting, saving, renaming -----------------------------------------------------------

RetType TesselTableManager::deleteTesselInfo(const Value& kitName, const KeywordCallback& callback,
                                             bool check) {
    // With its check off, removeKit would skip the test for a custom kit too, and an official
    // kit's file could be deleted; hence the fixed true below.
    if (!check) logger_.warning("deleteTesselInfo always checks the kit: check=False ignored");
    return removeKit(kitName, callback, true);
}

RetType TesselTableManager::saveTesselFile(const Value& kitName, const KeywordCallback& callback,
                                           bool check, const Value& context) {
    if (!check) logger_.warning("saveTesselFile always checks the kit: check=False ignored");
    return saveKit(kitName, callback, true, context);
}

RetType TesselTableManager::renameTessel(const Value& oldName, const Value& newName,
                                         const KeywordCallback& callback) {
    // The caller must already have put the new kit in table_, as storeKit does. The file test
    // further down applies only without a callback, since with one the files are not handled here.
    logger_.debug("Rename Tessel -> delete old then add new one");
    if (auto r = unsafeName(oldName)) return *r;
    if (auto r = unsafeName(newName)) return *r;
    // Without the old kit's file the rename fails as its removal does, before anything is
    // written: a kit read from a differently named file must not gain a new file per parse.
    if (!callback && (!defaultDir_ || !pysem::pathExists(kitPath(oldName.asStr())))) {
        return removeKit(oldName, callback, true);
    }
    // The new kit is written first, so a failure never leaves the kit without a file.
    RetType saved = saveKit(newName, callback, false, Value());
    if (!saved.ok()) return saved;
    return removeKit(oldName, callback, true);
}

RetType TesselTableManager::removeKit(const Value& kitName, const KeywordCallback& callback,
                                      bool check) {
    if (auto r = unsafeName(kitName)) return *r;
    try {
        if (check) {
            // This comes before table_.at below, so an unknown kit gets its own message and not
            // the general "exception".
            if (auto r = missingFromList(kitName)) return *r;
            if (!isCustom(table_.at(kitName))) {
                return *refusal(kitName.asStr() + " must be customized Tessel for deletion");
            }
            // The entry goes before the callback or the file is tried, and a failure there does
            // not put it back.
            table_.erase(kitName);
        }
        if (callback) {
            logger_.info("Forward to deleting Tessel");
            // The kit was checked above, so "check" is passed on as false. The callback's result
            // is returned unchanged, and the local file is not touched.
            return callback(
                Dict{{"func_name", "deleteTesselInfo"}, {"kitName", kitName}, {"check", false}});
        }
        const std::filesystem::path path = kitPath(kitName.asStr());
        files::remove(path);
        logger_.info("Deleted {}", path.string());
        return RetType();
    } catch (const std::exception&) {
        log::logFailure(logger_, "exception");
        return RetType(RetCode::ERROR_BF_TESSEL, "exception");
    }
}

RetType TesselTableManager::saveKit(const Value& kitName, const KeywordCallback& callback,
                                    bool check, const Value& context) {
    Value name = kitName;
    // Only a checked save falls back to the selected kit; an unchecked one with None is refused by
    // unsafeName, as None is no string.
    if (check && name.isNone()) {
        if (tesselName_.empty()) {
            return *refusal("Fail to save, please call selectTessel() first or assign tessel name");
        }
        name = Value(tesselName_);
    }
    if (auto r = unsafeName(name)) return *r;
    try {
        if (check) {
            if (auto r = missingFromList(name)) return *r;
        }
        if (callback) {
            logger_.info("Forward to saving Tessel");
            RetType r = callback(Dict{{"func_name", "saveTesselFile"},
                                      {"kitName", name},
                                      {"check", false},
                                      {"context", table_.at(name)}});
            // On success whatever the callback returned is dropped, so a forwarded save answers
            // just as a local one does.
            return r.ok() ? RetType() : r;
        }
        const std::filesystem::path path = kitPath(name.asStr());
        logger_.info("Ready to save {}", path.string());
        // A given context is written in place of the table's record, and table_ itself is not
        // changed by it.
        const Value& record = context.isNone() ? table_.at(name) : context;
        // The text is built in full before writeAtomically is entered, so a record that cannot be
        // turned into text leaves the existing file alone.
        files::writeAtomically(path, tessel_files::text(name.asStr(), record.asDict()));
        return RetType();
    } catch (const std::exception&) {
        log::logFailure(logger_, "exception");
        return RetType(RetCode::ERROR_BF_TESSEL, "exception");
    }
}

// ---- shared steps ------------------------------------------------------------------------

std::optional<RetType> TesselTableManager::refusal(const std::string& message) const {
    // The result always holds a value, which is why callers may dereference it at once; the
    // optional return type lets the checks below pass it on as their own answer.
    logger_.error("{}", message);
    return RetType(RetCode::ERROR_BF_TESSEL, message);
}

// Kit names become file names: one that could leave the files directory is refused before
// any file is touched.
std::optional<RetType> TesselTableManager::unsafeName(const Value& kitName) const {
    // Values other than strings are refused as well, so code past this check may call asStr() on
    // the name.
    if (kitName.isStr() && isSafeKitName(kitName.asStr())) return std::nullopt;
    return refusal("Invalid Tessel name: " + pysem::str(kitName));
}

std::optional<RetType> TesselTableManager::missingFromList(const Value& kitName) {
    // Called for its effect on table_, not its result, so it has to come before the lookup.
    getTesselList();
    if (table_.contains(kitName)) return std::nullopt;
    return refusal(pysem::str(kitName) + " not exist in list");
}

std::filesystem::path TesselTableManager::kitPath(const std::string& kitName) const {
    // Callers must be ready for this throw: removeKit and saveKit call from inside their try, and
    // renameTessel tests defaultDir_ first.
    if (!defaultDir_) {
        throw AttributeError(
            "'TesselTableManager' object has no attribute '_TesselTableManager__defaultDir'");
    }
    return *defaultDir_ / (tessel_files::kPrefix + kitName + tessel_files::kSuffix);
}

bool TesselTableManager::isCustom(const Value& record) const {
    // A record that is no mapping, or has no TYPE, counts as official, so it can be neither
    // updated nor deleted.
    if (!record.isDict()) return false;
    const Value* type = record.asDict().find(Value("TYPE"));
    return type && *type == Value(1);
}

}  // namespace orv::tables
