#include "orv/json/json.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/tables/cali_manager.hpp"
#include "orv/tables/table_files.hpp"

namespace orv::tables {

RetType CalibrationTableManager::parse(const Value& freq, const TextSource* stream,
                                       bool exportToJson) {
    const auto held = lock();
    if (!stream) {
        freq_ = freq;
        allOffset_.reset();
        allXXXDR_.reset();
        allComDataMap_.clear();
        if (webMode_ && db_) return db_->setFreq(freq_);
        const std::optional<std::string> path = searchCaliFile();
        logger_.info("Cali file path: {}", path ? *path : std::string("False"));
        if (!path) {
            logger_.error("Can not find file for Cali table");
            // The previous frequency's table must not answer for this one.
            if (!builtinTable_) replaceTable(Value(Dict{}));
            return RetType(RetCode::ERROR_BF_CALI_PATH, "Can not find file for Cali table");
        }
        pathCali_ = *path;
    }
    setCaliTable(Value(Dict{}));
    RetType result;
    try {
        const std::string text = stream ? (*stream)() : files::readText(*pathCali_);
        result = readCaliRows(text, *caliTable_, comDataRows_, layout_,
                              CaliCheck{sn_, freq_, verLimit_, logger_},
                              pathCali_ ? *pathCali_ : std::string("stream"));
    } catch (const std::exception&) {
        log::logFailure(logger_, "parse exception");
        result = RetType(RetCode::ERROR_BF_CALI_PARSE, "parse exception");
    }
    // Only a table read whole from its file is exported: a failed reading must not replace
    // a good JSON form, and a stream has no file to name the export after.
    if (exportToJson && !stream && result.ok()) exportJson();
    return result;
}

void CalibrationTableManager::exportJson() {
    std::filesystem::path target(*pathCali_);
    target.replace_extension(".json");
    json::DumpOptions options;
    options.indent = 4;
    options.ensureAscii = false;
    files::writeAtomically(target, json::dumps(*filledTable(), options));
}

}  // namespace orv::tables
