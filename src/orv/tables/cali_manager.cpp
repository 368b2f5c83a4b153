/*
 * Chooses the table source at construction, finds table files by serial number and frequency, and
 * controls how the table is replaced and read. A later table goes through replaceTable, which
 * drops queued rows and typed views and renews the revision. Readers use filledTable for the whole
 * table, or stepOf and comDataLevel, which store queued rows just for the step mappings they read.
 */
#include "orv/tables/cali_manager.hpp"

#include <algorithm>
#include <atomic>

#include "orv/base/file_names.hpp"
#include "orv/base/working_dirs.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/table_files.hpp"
#include "orv/tables/trill_cali.hpp"

namespace orv::tables {

namespace {

// The frequency a table file's name carries: after the path's last "_", before
// "GHz" + extension. None for a name that carries no number.
std::optional<double> fileFrequency(const std::string& path, std::string_view extension) {
    // For "A1_28.5GHz.csv" the tail is "28.5GHz.csv" and the text before "GHz.csv" gives 28.5.
    // Without the marker, find() returns npos and the whole tail goes to parseFloat.
    const std::size_t underscore = path.rfind('_');
    const std::string tail = underscore == std::string::npos ? path : path.substr(underscore + 1);
    const std::string marker = "GHz" + std::string(extension);
    try {
        return pysem::parseFloat(tail.substr(0, tail.find(marker)));
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

// The seven frequencies a dual-polarisation unit is calibrated at: 26.5 to 29.5 GHz.
Value dualPolFrequencies() {
    ValueList list;
    // Counting in whole tenths, 265 to 295, avoids the rounding error that repeatedly adding 0.5
    // to a list value could invite.
    for (int n = 265; n < 300; n += 5) list.emplace_back(n / 10.0);
    return Value(std::move(list));
}

// Process-wide, so that no two tables, of one manager or of two, share a revision.
std::uint64_t nextTableRevision() {
    static std::atomic<std::uint64_t> last{0};
    // The first revision is 1, so the initial keptDRRevision_ of 0 matches no table. Atomic
    // because managers on different threads hold different locks.
    return ++last;
}

}  // namespace

CalibrationTableManager::CalibrationTableManager(Value sn, Value freq, const RfLayoutFn& rfLayout,
                                                 bool supportPolar, bool isWebMode,
                                                 bool fetchCsvFromFile,
                                                 const TableClientFactory& clientFactory)
    : sn_(std::move(sn)),
      freq_(std::move(freq)),
      freqList_(ValueList{}),
      supportPolar_(supportPolar),
      layout_(unpackLayout(rfLayout())),
      webMode_(isWebMode),
      revision_(nextTableRevision()) {
    // supportPolar wins over web mode, and db_ then stays null. In plain web mode caliTable_ stays
    // empty instead, so table() throws until one is set.
    if (supportPolar_) {
        freqList_ = dualPolFrequencies();
        caliTable_ = builtinDualPolTable();
        builtinTable_ = true;
    } else if (webMode_) {
        db_ = std::make_unique<TableDb>(Value("calibration"),
                                        Dict{{"sn", sn_}, {"frequency", freq_}}, clientFactory);
    } else {
        caliTable_ = Value(Dict{});
        if (fetchCsvFromFile) {
            defaultDir_ = working_dirs::filesDir();
            pathCali_ = "";
            // Called to fill freqList_, its result unused; defaultDir_ must be set before, or the
            // search returns at once.
            searchCaliFile();
        }
    }
}

std::optional<std::string> CalibrationTableManager::searchCaliFile(std::string_view extension) {
    const auto held = lock();
    if (!defaultDir_) return std::nullopt;
    std::vector<double> freqs;
    std::optional<std::string> found;
    // The serial number starts a file-name pattern: one that could name another folder or
    // widen the match finds no table at all.
    const std::string sn = pysem::str(sn_);
    if (isSafeFileName(sn)) {
        for (const std::string& path :
             files::listMatching(*defaultDir_, sn, "GHz" + std::string(extension))) {
            const std::optional<double> f = fileFrequency(path, extension);
            if (!f) continue;
            if (Value(*f) == freq_) found = path;
            freqs.push_back(*f);
        }
    }
    std::stable_sort(freqs.begin(), freqs.end());
    // Replaced even when nothing matched or the serial number was refused, so the list is then
    // empty. Files sharing a frequency each add an entry.
    freqList_ = Value(ValueList(freqs.begin(), freqs.end()));
    return found;
}

RetType CalibrationTableManager::basicCheck(const Value& table) const {
    const auto held = lock();
    // Qualified because the member of the same name hides the free function.
    return tables::basicCheck(table, CaliCheck{sn_, freq_, verLimit_, logger_});
}

void CalibrationTableManager::setCaliTable(Value table) {
    const auto held = lock();
    replaceTable(std::move(table));
    builtinTable_ = false;
}

void CalibrationTableManager::replaceTable(Value table) {
    // The caller holds the lock. Rows and views refer to the old table, so both go before the
    // assignment destroys it.
    comDataRows_.clear();
    comDataIndex_.clear();
    revision_ = nextTableRevision();
    caliTable_ = std::move(table);
}

std::optional<Value> CalibrationTableManager::caliTable() {
    const auto held = lock();
    return filledTable();
}

const std::optional<Value>& CalibrationTableManager::filledTable() {
    comDataRows_.fillAll();
    return caliTable_;
}

const Value& CalibrationTableManager::table() const {
    if (!caliTable_) {
        throw AttributeError("'CalibrationTableManager' object has no attribute '_CaliTable'");
    }
    return *caliTable_;
}

const Value& CalibrationTableManager::stepOf(const Value& level) {
    // Fills this one mapping, leaving other steps' rows queued; a level that is no dict passes
    // through unchanged.
    if (level.isDict()) comDataRows_.fill(level.asDict());
    return level;
}

const ComDataLevel* CalibrationTableManager::comDataLevel(std::int64_t board,
                                                          const std::string& mode,
                                                          std::int64_t chip) {
    const auto held = lock();
    if (webMode_ || !caliTable_) return nullptr;
    // The callback runs while a level is being built, under the lock taken above.
    return comDataIndex_.level(*caliTable_, board, mode, chip,
                               [this](const Dict& step) { comDataRows_.fill(step); });
}

RetType CalibrationTableManager::answerDbError(const TableDbError& e) const {
    logger_.error("Exception: {}", e.ret().str());
    return e.ret();
}

}  // namespace orv::tables
