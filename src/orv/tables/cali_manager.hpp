#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orv/base/order_mutex.hpp"
#include "orv/base/ret_type.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/value.hpp"
#include "orv/tables/cali_index.hpp"
#include "orv/tables/cali_parser.hpp"
#include "orv/tables/comdata_rows.hpp"
#include "orv/tables/table_db.hpp"

namespace orv::tables {

// Answers the unit's RF layout as three integers: boards, ICs per board, channels per IC.
using RfLayoutFn = std::function<Value()>;

// Hands over the whole text of a caller's stream; may throw.
using TextSource = std::function<std::string()>;

// What getComData's key line shows of one IC: its gains as given, its phases snapped (the
// entries past the snapped ones as given) and the COM steps that cover its gains.
struct ComDataKeyTrace {
    const std::string& mode;
    std::int64_t ic;
    std::int64_t channels;
    const Value& gains;
    std::span<const std::int64_t> snapped;
    const Value& phases;
    std::span<const ComDataLevel::Step* const> covering;
};

// The calibration table of one unit at one operating frequency, and the lookups a
// beamformer driver makes on it. The table comes from one source, chosen at construction:
// the built-in dual-polarisation table, the remote table database (web mode), or a CSV file
// per frequency in the files directory.
//
// Public lookups answer a RetType; the underscore ones of the Python API (here without
// it) answer plain values that the drivers use directly.
//
// Every public operation takes the manager's own (recursive) lock, so a driver on one thread
// and a host on another, C++ or Python, never see a half-replaced table.
class CalibrationTableManager {
public:
    // Calls `rfLayout` once. `clientFactory` makes the remote database client in web mode.
    CalibrationTableManager(Value sn, Value freq, const RfLayoutFn& rfLayout,
                            bool supportPolar = false, bool isWebMode = false,
                            bool fetchCsvFromFile = true,
                            const TableClientFactory& clientFactory = {});

    // ---- table location and reading -----------------------------------------------------
    // The table file of the current frequency (the last match in directory order), or none;
    // rebuilds the frequency list from every file of the unit. Managers without a files
    // directory find nothing and keep their list.
    std::optional<std::string> searchCaliFile(std::string_view extension = ".csv");
    // Reads the table for `freq` (from `stream` when given) and checks its header.
    RetType parse(const Value& freq, const TextSource* stream = nullptr, bool exportToJson = false);
    RetType basicCheck(const Value& table) const;

    // ---- JSON form and table information ---------------------------------------------------
    RetType parseRawJson();
    RetType checkCaliTableLocation();
    RetType getFrequencyList(bool forceRefresh = false);
    RetType queryCaliTableVer();

    // ---- lookups -----------------------------------------------------------------------------
    // Offsets per board for one RF mode, or the remote failure's result.
    std::variant<Value, RetType> getBoardsOffset(const Value& boards,
                                                 const Value& rfModeStr = Value("TX"),
                                                 const Value& chip = Value(1));
    // The same offsets where the manager keeps them: valid while the caller keeps hold().
    std::variant<const Value*, RetType> boardsOffsetView(const Value& boards,
                                                         const Value& rfModeStr, const Value& chip);
    RetType getDR(const Value& rfMode = Value());
    // getDR(rfMode)'s range where the manager keeps it, for a beam check many times a second:
    // valid while the caller keeps hold(); none where getDR must answer (web mode, the
    // dual-polarisation table, a mode that is no RF mode, a table without that range).
    const Value* drView(const Value& rfMode);
    RetType getCOMDR();
    RetType getELEDR();
    Value getBoardCOMDR(const Value& mode, const Value& boardIdx);
    Value getBoardELEDR(const Value& mode, const Value& boardIdx);
    // The cached per-mode, per-chain list of one range name, walking the table on first use.
    Value getXXXDR(const Value& key);
    Value getTC();
    static Value appendComDictToList(const Value& comDict, const Value& min, const Value& max);
    Value searchComStepDR(const Value& board, const Value& rfModeStr, const Value& min,
                          const Value& max, const Value& polar = Value());
    Value getComData(const Value& rfModeStr, const Value& board, const Value& chip,
                     const Value& channel, const Value& gain, const Value& phase,
                     const Value& comList);

    // The typed records of one level of the table, for a driver's repeated lookups: none in
    // web mode, without a table, or where the level cannot be read plainly (the driver then
    // takes searchComStepDR and getComData, which answer the same). The view lives while the
    // caller keeps hold() and dies with the table it was built from.
    const ComDataLevel* comDataLevel(std::int64_t board, const std::string& mode,
                                     std::int64_t chip);
    [[nodiscard]] std::unique_lock<OrderMutex> hold() const { return lock(); }
    // Changes with every new table and is never handed out twice, by any manager: a driver
    // that keeps typed views between calls knows from it when they died with their table.
    // Read it while keeping hold().
    std::uint64_t tableRevision() const { return revision_; }
    // getComData's records of one IC from typed views into `found` (emptied first): per step,
    // the records of `keys`, each missing one logged as getComData logs it.
    void findComData(std::span<const ComDataLevel::Step* const> steps,
                     std::span<const ComDataKey> keys, StepCandidates& found) const;
    // The debug lines searchComStepDR and getComData write, from the typed views: the same
    // texts, in the same order when called where those lookups would write them. The caller
    // keeps hold() and checks that DEBUG is on.
    void traceCovering(std::span<const ComDataLevel::Step* const> covering);
    void traceComDataKey(const ComDataKeyTrace& key);
    void traceComDataFound(std::int64_t ic, const StepCandidates& found);

    // ---- state ---------------------------------------------------------------------------------
    const Value& sn() const { return sn_; }
    Value freq() const {
        const auto held = lock();
        return freq_;
    }
    Value freqList() const {
        const auto held = lock();
        return freqList_;
    }
    void setFreqList(Value list) {
        const auto held = lock();
        freqList_ = std::move(list);
    }
    const RfLayout& layout() const { return layout_; }
    const std::string& caliTableVerLimit() const { return verLimit_; }
    bool supportPolar() const { return supportPolar_; }
    bool webMode() const { return webMode_; }
    // Absent in web mode until a stream is parsed. The whole table: queued DATA rows are
    // stored first.
    std::optional<Value> caliTable();
    void setCaliTable(Value table);
    // True while the table is the built-in dual-polarisation one.
    bool usesBuiltinTable() const { return builtinTable_; }
    const std::optional<std::filesystem::path>& defaultDir() const { return defaultDir_; }
    std::optional<std::string> pathCali() const {
        const auto held = lock();
        return pathCali_;
    }
    void setPathCali(std::string path) {
        const auto held = lock();
        pathCali_ = std::move(path);
    }
    TableDb* db() const { return db_.get(); }
    bool hasOffsetCache() const { return allOffset_.has_value(); }
    bool hasRangeCache() const { return allXXXDR_.has_value(); }
    std::size_t comDataCacheSize() const { return allComDataMap_.size(); }

private:
    std::unique_lock<OrderMutex> lock() const { return std::unique_lock<OrderMutex>(callMutex_); }

    // The whole table without a copy, its queued DATA rows stored (the lock held).
    const std::optional<Value>& filledTable();
    // The table for lookups that read single entries: step mappings may still wait for
    // their DATA rows (see stepOf).
    const Value& table() const;
    // The step mapping `level` with its DATA rows stored.
    const Value& stepOf(const Value& level);
    // Every new table goes through here: rows queued for the old one must not reach it.
    void replaceTable(Value table);
    Value boardRanges(const std::string& mode, const Value& chain);
    Value comDataFromTable(const Value& rfModeStr, const Value& chip, const Value& section,
                           const Dict& keysByStep);
    Value comDataFromDb(const Value& board, const Value& icKeys, const Value& section,
                        std::vector<std::string>& allKeys);
    void logMissingComData(const Value& step, const std::string& key) const;
    void exportJson();
    RetType answerDbError(const TableDbError& e) const;

    log::Logger logger_{"CaliTbl"};
    Value sn_;
    Value freq_;
    Value freqList_;
    bool supportPolar_;
    std::optional<Value> allOffset_;
    std::optional<Value> allXXXDR_;
    Dict allComDataMap_;
    RfLayout layout_;
    std::string verLimit_ = "2.0.0";
    bool webMode_;
    std::optional<Value> caliTable_;
    ComDataRows comDataRows_;    // DATA rows waiting for their step mappings in caliTable_
    ComDataIndex comDataIndex_;  // points into caliTable_: cleared with every new table
    std::uint64_t revision_;     // of caliTable_, renewed with comDataIndex_
    // drView's answers by RF mode value, read from the table of revision keptDRRevision_.
    std::uint64_t keptDRRevision_ = 0;
    std::vector<std::pair<std::int64_t, const Value*>> keptDR_;
    bool builtinTable_ = false;
    std::unique_ptr<TableDb> db_;
    std::optional<std::filesystem::path> defaultDir_;
    std::optional<std::string> pathCali_;
    // Held across the table database's requests: an order lock, which the thread's own signal
    // handlers, run from the requests' waits, take again.
    mutable OrderMutex callMutex_;
};

}  // namespace orv::tables
