#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv/drivers/surface/phase_synth.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/tables/csv_rows.hpp"
#include "orv/tables/table_files.hpp"

namespace orv::drivers::surface {

namespace {

// "[[0, 1], [], [1, 0]]": each cell read as int() reads it, so blanks around a digit pass and
// a NUL inside one refuses it, and written back as str() of that int, exact at any size.
std::string gridText(std::string_view csv) {
    pysem::checkUtf8(csv);
    tables::CsvRows rows(csv, tables::NulRule::Keep);
    std::vector<std::string_view> cells;
    std::string text = "[";
    bool firstRow = true;
    while (rows.next(cells)) {
        text += firstRow ? "[" : ", [";
        firstRow = false;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) text += ", ";
            text += pysem::intText(cells[i]);
        }
        text += ']';
    }
    return text + ']';
}

}  // namespace

// Only a regular file is read: a FIFO no one writes or a device at the path fails at once.
void convertCsv(const std::string& inputPath, const std::string& outputPath) {
    const std::string csv = tables::files::readText(inputPath);
    tables::files::writeText(outputPath, gridText(csv));
}

bool convertCsvWithin(const std::string& inputPath, const std::string& outputPath,
                      std::size_t maxInputBytes) {
    // The command line also takes a stream (/dev/fd/N), read up to the bound.
    const std::optional<std::string> csv = tables::files::readTextWithin(inputPath, maxInputBytes);
    if (!csv) return false;
    tables::files::writeText(outputPath, gridText(*csv));
    return true;
}

}  // namespace orv::drivers::surface
