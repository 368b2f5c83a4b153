/*
 * Loads the table from a JSON file, tells whether table files were found, and answers the
 * frequency list and table version. Each method holds the manager's lock throughout. The list and
 * version queries ask the remote database in web mode and otherwise use what the manager holds; a
 * database error becomes the RetType it carries.
 */
#include "orv/json/json.hpp"
#include "orv/log/console.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/cali_manager.hpp"
#include "orv/tables/table_files.hpp"

namespace orv::tables {

RetType CalibrationTableManager::parseRawJson() {
    const auto held = lock();
    // Besides finding the file, this search rebuilds freqList_ from the unit's .json files when a
    // files directory is set.
    const std::optional<std::string> path = searchCaliFile(".json");
    if (!path) return RetType(RetCode::ERROR_BF_CALI_PARSE, "cali file error");
    setCaliTable(json::loads(files::readDecodedText(*path)));
    console::printLine(pysem::str(*filledTable()));
    return RetType();
}

RetType CalibrationTableManager::checkCaliTableLocation() {
    const auto held = lock();
    if (webMode_) return RetType(RetCode::OK, std::nullopt, true);
    searchCaliFile();
    return RetType(RetCode::OK, std::nullopt, pysem::truthy(freqList_));
}

RetType CalibrationTableManager::getFrequencyList(bool forceRefresh) {
    const auto held = lock();
    try {
        if (!supportPolar_ && webMode_) {
            freqList_ = db_->getTableList(Value("Freq")).data;
        } else if (!supportPolar_ && forceRefresh) {
            searchCaliFile();
        }
        return RetType(RetCode::OK, std::nullopt, freqList_);
    } catch (const TableDbError& e) {
        return answerDbError(e);
    }
}

RetType CalibrationTableManager::queryCaliTableVer() {
    const auto held = lock();
    try {
        // db_ is tested too because a manager built with both supportPolar and isWebMode has no
        // database client; its version comes from the held table.
        if (webMode_ && db_) return db_->query(Value("VER"));
        return RetType(RetCode::OK, std::nullopt, pyops::item(table(), Value("VER")));
    } catch (const TableDbError& e) {
        return answerDbError(e);
    } catch (const std::exception&) {
        return RetType(RetCode::ERROR_BF_CALI_INCOMPLTE, "Can not found any calibration table");
    }
}

}  // namespace orv::tables
