#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orv/base/key_hint.hpp"
#include "orv/base/ret_type.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/value.hpp"

namespace orv::tables {

// A web host's kit list: called with the device type, the channel count and the supported
// device types; an OK result carries the whole kit table.
using KitListCallback =
    std::function<RetType(const Value& devtype, const Value& totalCh, const Value& supportDevs)>;

// A web host's callback taking keyword arguments, in order, "func_name" first.
using KeywordCallback = std::function<RetType(const Dict& kwargs)>;

// The antenna kits that fit one beamformer: the kit table (kit name -> kit record, in the
// order names entered it), the selected kit, and the kit files of the files directory.
// Kits are read from and written to "TESSEL_<name>.csv"; with a callback, removals and
// writes are handed to the web host instead.
class TesselTableManager {
public:
    TesselTableManager(Value devtype, std::int64_t totalCh, std::int64_t numPolar = 1,
                       Value supportDev = Value(ValueList{}), bool isWebMode = false);

    // ---- loading, selection and queries ----------------------------------------------------
    std::vector<std::string> tesselTablePaths() const;
    RetType parse();
    RetType selectTessel(const Value& kitName);
    RetType getTesselList(const Value& forceRefresh = Value(false),
                          const KitListCallback& callback = {});
    RetType getTesselInfo(const Value& kitName = Value(), const Value& local = Value(false));
    // The selected kit's record in place, or getTesselInfo()'s failure (logged the same way):
    // for a caller that reads a field or two many times a second. Valid until the kit table
    // changes.
    std::variant<const Value*, RetType> selectedTessel() const;
    // Whether `field` holds as many values as `fieldName` demands (a mapping counts the values
    // of all its lists together).
    bool checkTesselField(const std::string& fieldName, const Value& field) const;

    // ---- editing and saving -----------------------------------------------------------------
    // Adds, updates or renames a kit; the kit table only, files change on a rename alone.
    RetType setTesselInfo(const Value& kitName, const Value& spacing, const Value& steeringH,
                          const Value& steeringV, const Value& offsetTx, const Value& offsetRx,
                          const Value& custom = Value(1), const KeywordCallback& callback = {},
                          const Value& devType = Value(), const Value& newKitName = Value());
    // Callers cannot skip the checks: a false `check` is ignored with a warning, so an
    // official kit is never removed.
    RetType deleteTesselInfo(const Value& kitName, const KeywordCallback& callback = {},
                             bool check = true);
    RetType saveTesselFile(const Value& kitName = Value(), const KeywordCallback& callback = {},
                           bool check = true, const Value& context = Value());
    RetType renameTessel(const Value& oldName, const Value& newName,
                         const KeywordCallback& callback = {});

    // ---- state ----------------------------------------------------------------------------------
    const Value& devtype() const { return devtype_; }
    std::int64_t totalCh() const { return totalCh_; }
    std::int64_t numPolarization() const { return numPolar_; }
    const Value& supportDevs() const { return supportDevs_; }
    bool webMode() const { return webMode_; }
    const std::optional<std::filesystem::path>& defaultDir() const { return defaultDir_; }
    const Dict& fieldLimit() const { return fieldLimit_; }
    const std::string& tesselName() const { return tesselName_; }
    void setTesselName(std::string name) { tesselName_ = std::move(name); }
    const Dict& tesselTable() const { return table_; }
    void setTesselTable(Dict table) { table_ = std::move(table); }

private:
    // Logs the exception being handled; getTesselInfo's answer to it.
    RetType tesselInfoFailure() const;
    void readKitFile(const std::string& path);
    void giveFullName(const std::string& name);
    Dict newRecord(const Value& spacing, const Value& steeringH, const Value& steeringV,
                   const Value& offsetTx, const Value& offsetRx, const Value& custom,
                   const Value& devType) const;
    std::optional<RetType> countFailure(const Value& spacing, const Value& steeringH,
                                        const Value& steeringV, const Value& offsetTx,
                                        const Value& offsetRx) const;
    RetType storeKit(std::string kitName, Dict record, const Value& custom,
                     const KeywordCallback& callback, const Value& newKitName);
    RetType removeKit(const Value& kitName, const KeywordCallback& callback, bool check);
    RetType saveKit(const Value& kitName, const KeywordCallback& callback, bool check,
                    const Value& context);
    std::optional<RetType> refusal(const std::string& message) const;
    std::optional<RetType> unsafeName(const Value& kitName) const;
    std::optional<RetType> missingFromList(const Value& kitName);
    std::filesystem::path kitPath(const std::string& kitName) const;
    bool isCustom(const Value& record) const;

    log::Logger logger_{"TesselTbl"};
    Value devtype_;
    std::int64_t numPolar_;
    Value supportDevs_;
    std::int64_t totalCh_;
    std::string tesselName_;
    KeyHint selectedAt_;  // where selectedTessel found the kit in table_
    bool webMode_;
    Dict table_;
    std::optional<std::filesystem::path> defaultDir_;
    Dict fieldLimit_;
};

}  // namespace orv::tables
