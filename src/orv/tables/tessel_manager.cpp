/*
 * Fills the kit table, tracks which kit is selected and answers queries about both. parse() lists
 * the kit files in sorted order and passes each to readKitFile, which stores the record and has
 * giveFullName restamp custom kits whose names lack a time stamp. getTesselList can instead take
 * the whole table from a host callback. Lookups go by explicit name, by whole table or through the
 * selection that selectTessel validated, and failures come back as a logged RetType.
 */
#include "orv/tables/tessel_manager.hpp"

#include <algorithm>

#include "orv/base/working_dirs.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/table_files.hpp"
#include "orv/tables/tessel_files.hpp"
#include "orv/tables/tessel_names.hpp"

namespace orv::tables {

namespace {

// len(v) for the values a kit field may hold.
std::int64_t lengthOf(const Value& v) {
    // Values with no length, such as a plain number, throw, so checkTesselField raises on them
    // instead of returning false.
    if (v.isSequence()) return static_cast<std::int64_t>(v.items().size());
    if (v.isDict()) return static_cast<std::int64_t>(v.asDict().size());
    throw TypeError("object of type '" + v.typeName() + "' has no len()");
}

}  // namespace

TesselTableManager::TesselTableManager(Value devtype, std::int64_t totalCh, std::int64_t numPolar,
                                       Value supportDev, bool isWebMode)
    : devtype_(std::move(devtype)),
      numPolar_(numPolar),
      supportDevs_(std::move(supportDev)),
      totalCh_(totalCh),
      webMode_(isWebMode) {
    // In web mode the directory stays unset, which makes tesselTablePaths() return an empty list.
    if (!webMode_) defaultDir_ = working_dirs::filesDir();
    // Offsets need one value per channel and polarisation: 4 channels with 2 polarisations give a
    // limit of 8. readKitFile passes the same product to the file reader, so both checks agree.
    const std::int64_t offsets = totalCh_ * numPolar_;
    fieldLimit_ = Dict{{"SPACING", 2},
                       {"STEERING_H", 2},
                       {"STEERING_V", 2},
                       {"OFFSET_TX", offsets},
                       {"OFFSET_RX", offsets}};
}

std::vector<std::string> TesselTableManager::tesselTablePaths() const {
    if (!defaultDir_) return {};
    std::vector<std::string> paths =
        files::listMatching(*defaultDir_, tessel_files::kPrefix, tessel_files::kSuffix);
    // Sorting makes the load order repeatable. It also settles duplicates: when two files carry
    // the same kit name, the later path replaces the earlier record.
    std::sort(paths.begin(), paths.end());
    return paths;
}

RetType TesselTableManager::parse() {
    if (webMode_) return RetType();
    const std::vector<std::string> paths = tesselTablePaths();
    // This return comes before the table is cleared, so kits loaded earlier survive when no file
    // is found. If files exist but each is refused, the table ends up empty.
    if (paths.empty()) {
        RetType r(RetCode::ERROR_BF_NO_TESSEL,
                  "'" + (defaultDir_ ? defaultDir_->string() : std::string()) +
                      "' does not exist any Tessel table");
        logger_.error("{}", *r.msg);
        return r;
    }
    table_.clear();
    for (const std::string& path : paths) readKitFile(path);
    if (table_.empty()) {
        RetType r(RetCode::ERROR_BF_NO_TESSEL, "No available Tessel table here");
        logger_.error("{}", *r.msg);
        return r;
    }
    return RetType();
}

void TesselTableManager::readKitFile(const std::string& path) {
    std::optional<tessel_files::KitFile> kit =
        tessel_files::read(path, {supportDevs_, totalCh_ * numPolar_}, logger_);
    if (!kit) return;
    // The type must be evaluated before the record is moved into the table, since `type` points
    // into that record. A kit without a TYPE row counts as not custom.
    const Value* type = kit->record.find(Value("TYPE"));
    const bool custom = type && *type == Value(1);
    table_.set(Value(kit->name), Value(std::move(kit->record)));
    logger_.info("Parsing ({}){} done", kit->name, path);
    if (custom) giveFullName(kit->name);
}

// A custom kit read under a name without a stamp is stored, and its file written, under a
// stamped name.
void TesselTableManager::giveFullName(const std::string& name) {
    // Only the part after the last underscore is tested. "lab_A" has the tail "A", which is no
    // stamp, so the kit becomes "lab_A_" plus a stamp; a name with no underscore is stamped as
    // well.
    const std::size_t cut = name.rfind('_');
    if (cut != std::string::npos && isKitTimeStamp(std::string_view(name).substr(cut + 1))) {
        logger_.debug("Valid custom Tessel name");
        return;
    }
    logger_.info("Invalid custom Tessel name(old format): {}", name);
    const std::string fullName = kitFullName(name);
    // The record is entered under the full name before the rename is requested. A failed rename is
    // only logged, so parse() carries on with the next file.
    table_.set(Value(fullName), table_.at(Value(name)));
    logger_.info(" -> new custom Tessel name(new format): {}", fullName);
    if (!renameTessel(Value(name), Value(fullName)).ok()) logger_.error("Rename file failed");
}

RetType TesselTableManager::selectTessel(const Value& kitName) {
    // An empty or null name is accepted and clears the selection; an unknown name is refused and
    // leaves the previous selection in place.
    const bool given = pysem::truthy(kitName);
    if (given && !table_.contains(kitName)) {
        RetType r(RetCode::ERROR_BF_NO_TESSEL,
                  "There is NOT matched Tessel name: " + pysem::str(kitName));
        logger_.error("{}", *r.msg);
        return r;
    }
    tesselName_ = given ? pysem::str(kitName) : std::string();
    return RetType();
}

RetType TesselTableManager::getTesselList(const Value& forceRefresh,
                                          const KitListCallback& callback) {
    if (callback) {
        RetType r = callback(devtype_, Value(totalCh_), supportDevs_);
        if (!r.ok()) return r;
        if (!r.data.isDict()) {
            throw TypeError("the kit list must be a dict, not " + r.data.typeName());
        }
        // The host's table replaces the current one as a whole and is not merged with it.
        table_ = r.data.asDict();
    }
    // This runs after the callback too: a forced refresh, or an empty table from the host, leads
    // to parse(), which does nothing in web mode. Its result is not passed on, so the answer can
    // be OK with an empty list.
    if (pysem::truthy(forceRefresh) || table_.empty()) parse();
    return RetType(RetCode::OK, std::nullopt, Value(table_.keys().list()));
}

RetType TesselTableManager::getTesselInfo(const Value& kitName, const Value& local) {
    RetType r;
    try {
        // An explicit name wins over `local`, which wins over the selection. An unknown name
        // throws in at() and becomes the common failure below.
        if (pysem::truthy(kitName)) {
            r.data = table_.at(kitName);
        } else if (pysem::truthy(local)) {
            r.data = Value(table_);
        } else {
            auto selected = selectedTessel();
            // selectedTessel() has already logged this failure, so it is returned as it is.
            if (auto* failed = std::get_if<RetType>(&selected)) return *failed;
            r.data = *std::get<const Value*>(selected);
        }
    } catch (const std::exception&) {
        return tesselInfoFailure();
    }
    return r;
}

std::variant<const Value*, RetType> TesselTableManager::selectedTessel() const {
    if (tesselName_.empty()) {
        RetType r(RetCode::ERROR_BF_TESSEL,
                  "Fail to getTesselInfo, please call selectTessel() first");
        logger_.error("{}", *r.msg);
        return r;
    }
    // A miss here is not final: the lookup by name below decides. It throws when the selected kit
    // is no longer in the table, for example after a parse() that did not find it again.
    if (const Value* kit = selectedAt_.find(table_, tesselName_)) return kit;
    try {
        return &table_.at(Value(tesselName_));
    } catch (const std::exception&) {
        return tesselInfoFailure();
    }
}

RetType TesselTableManager::tesselInfoFailure() const {
    RetType r(RetCode::ERROR_BF_TESSEL, "getTesselInfo exception");
    log::logFailure(logger_, *r.msg);
    return r;
}

bool TesselTableManager::checkTesselField(const std::string& fieldName, const Value& field) const {
    // A field name outside the five in fieldLimit_ throws here.
    const Value& limit = fieldLimit_.at(Value(fieldName));
    if (field.isDict()) {
        std::int64_t sum = 0;
        // The lists are only judged together: 4 HORIZON and 4 VERTICAL values satisfy a limit of
        // 8, and so would 5 and 3.
        for (const Value& list : field.asDict().values()) sum += lengthOf(list);
        if (Value(sum) != limit) {
            logger_.error("setTesselInfo: Wrong counts:{} of value for dict field: {}", sum,
                          fieldName);
            return false;
        }
        return true;
    }
    const std::int64_t count = lengthOf(field);
    if (Value(count) != limit) {
        logger_.error("setTesselInfo: Wrong counts:{} of value for field: {}", count, fieldName);
        return false;
    }
    return true;
}

}  // namespace orv::tables
