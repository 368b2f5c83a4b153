/*
 * Loads one integer frequency delta from a CSV file named after the serial number. parse() checks
 * the name and the file's presence, then readValue() takes the first row that holds a value. An
 * absent file or one without a value gives a WARNING, an exception gives an ERROR, and in these
 * cases deltaFreq_ keeps its former value.
 */
#include "orv/tables/ud_delta.hpp"

#include <vector>

#include "orv/base/file_names.hpp"
#include "orv/base/working_dirs.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/text_encode.hpp"
#include "orv/tables/csv_rows.hpp"
#include "orv/tables/table_files.hpp"

namespace orv::tables {

UDDeltaFreqTableManager::UDDeltaFreqTableManager(Value sn)
    : sn_(std::move(sn)), defaultDir_(working_dirs::filesDir()) {}

RetType UDDeltaFreqTableManager::parse() {
    // The serial number names the file: one that could leave the files directory has none.
    const bool usable = sn_.isStr() && isSafeFileName(sn_.asStr());
    const std::filesystem::path path =
        usable ? defaultDir_ / (sn_.asStr() + ".csv") : std::filesystem::path();
    // A name the file system refuses (too long, say) is a file that is not there.
    if (!usable || !pysem::pathExists(path)) {
        RetType r(RetCode::WARNING, "Delta csv not exist, skip it");
        logger_.warning("{}", *r.msg);
        return r;
    }
    logger_.info("Delta csv path: {}", path.string());
    try {
        return readValue(path);
    } catch (const std::exception&) {
        log::logFailure(logger_, "Exception while delta csv parsing");
        return RetType(RetCode::ERROR, "Exception while delta csv parsing");
    }
}

RetType UDDeltaFreqTableManager::readValue(const std::filesystem::path& path) {
    const std::string text = files::readText(path);
    CsvRows rows(text, NulRule::Keep);
    std::vector<std::string_view> cells;
    while (rows.next(cells)) {
        // Blank rows, "#" rows and a row headed by the serial number are skipped. asStr() relies
        // on parse() having checked that the serial number is a string.
        if (cells.empty() || cells[0] == sn_.asStr() || cells[0].starts_with('#')) continue;
        // With the rows "#note", "125" and "130" the delta becomes 125 and the last row is not
        // read. Text that is no integer throws before the assignment.
        deltaFreq_ = Value::integer(pysem::intText(cells[0]));
        logger_.info("Update delta freq to {}", pysem::str(deltaFreq_));
        return RetType();
    }
    RetType r(RetCode::WARNING, "No delta freq info, skip it");
    logger_.warning("{}", *r.msg);
    return r;
}

}  // namespace orv::tables
