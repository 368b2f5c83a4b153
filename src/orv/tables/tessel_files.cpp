/*
 * Converts between kit CSV text and kit records. Reading starts in read(), which loads the file
 * and gives its text to a KitReader; that walks the rows, dispatches on the first cell and fills
 * one KitFile until the text ends or a row is refused. Writing starts in text(), which flattens
 * each field with rowValues and quotes the cells in appendRow. Short rows and unparsable numbers
 * raise exceptions on the reading side, and read() turns them into a logged empty result, while
 * text() lets exceptions reach its caller.
 */
#include "orv/tables/tessel_files.hpp"

#include <string_view>
#include <vector>

#include "orv/fork/on_first_use.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/csv_rows.hpp"
#include "orv/tables/table_enums.hpp"
#include "orv/tables/table_files.hpp"

namespace orv::tables::tessel_files {

namespace {

using Cells = std::vector<std::string_view>;

// The writer's order, and the reader's keys.
const std::vector<std::string>& fieldNames() {
    // Built from the enum's members on first use, so the row order text() writes follows the enum
    // and needs no second list here.
    static constinit const OnFirstUse<std::vector<std::string>> names{[] {
        std::vector<std::string> out;
        for (const auto& [name, value] : EnumTraits<TesselField>::type().members) {
            out.push_back(name);
        }
        return out;
    }};
    return *names;
}

// Guards rows that are too short: a lone "TESSEL_NAME" cell throws here, and read() then drops the
// whole file instead of reading past the row.
const std::string_view& cellAt(const Cells& cells, std::size_t i) {
    if (i >= cells.size()) throw IndexError("list index out of range");
    return cells[i];
}

// Takes the two cells after the key. Further cells are ignored, so "SPACING,5,6,7" gives [5.0,
// 6.0], while a missing second value throws.
Value realPair(const Cells& cells) {
    return Value::list({pysem::parseFloat(cellAt(cells, 1)), pysem::parseFloat(cellAt(cells, 2))});
}

// Reads rows until the file ends or one refuses it.
class KitReader {
public:
    // Path, rules and logger are held by reference, so all three must outlive the reader; read()
    // uses it as a temporary within one statement.
    KitReader(const std::string& path, const ReadRules& rules, const log::Logger& logger)
        : path_(path), rules_(rules), logger_(logger) {}

    std::optional<KitFile> read(std::string_view text) {
        CsvRows rows(text, NulRule::Keep);
        Cells cells;
        bool refused = false;
        while (!refused && rows.next(cells)) {
            // Blank rows are skipped here because take() reads cells[0] unchecked and
            // takeOffsets() subtracts one from the cell count.
            if (!cells.empty()) refused = !take(cells);
        }
        // The name is checked before the refusal flag, so a file refused ahead of its TESSEL_NAME
        // row is also logged as unknown.
        if (file_.name.empty()) {
            logger_.error("Skip {} due to unknown file", path_);
            return std::nullopt;
        }
        if (refused) return std::nullopt;
        return std::move(file_);
    }

private:
    // False when the row refuses the file.
    bool take(const Cells& cells) {
        const std::string_view key = cells[0];
        if (key == "TESSEL_NAME") {
            file_.name = std::string(cellAt(cells, 1));
        } else if (key == "DEV_TYPE") {
            // Read exactly at any size: a type past 64 bits is one more unsupported type.
            const Value devType = Value::integer(pysem::intText(cellAt(cells, 1)));
            if (!supported(devType)) {
                logger_.warning("Skip {}, due to dev type({}) not match", path_,
                                pysem::str(devType));
                return false;
            }
            file_.record.set(std::string(key), devType);
        } else if (key == "TYPE") {
            const Value type = Value::integer(pysem::intText(cellAt(cells, 1)));
            // Types up to 1 pass; 2 is the first one refused.
            if (pysem::less(Value(1), type)) {
                logger_.error("Unknown custom type: {}", pysem::str(type));
                return false;
            }
            file_.record.set(std::string(key), type);
        } else if (key == "SPACING" || key == "STEERING_H" || key == "STEERING_V") {
            file_.record.set(std::string(key), realPair(cells));
        } else if (key == "OFFSET_TX" || key == "OFFSET_RX") {
            return takeOffsets(key, cells);
        }
        // A key that matches no branch is passed over, so additional rows do not refuse a file.
        return true;
    }

    bool takeOffsets(std::string_view key, const Cells& cells) {
        // The key cell is not a value. With four channels and two polarisations the rule is 8, so
        // the row needs nine cells.
        const std::size_t count = cells.size() - 1;
        if (static_cast<std::int64_t>(count) != rules_.offsetValues) {
            logger_.error("{}: number of channel:{} not equal to {}", key, count,
                          rules_.offsetValues);
            return false;
        }
        ValueList offsets;
        offsets.reserve(count);
        for (std::size_t i = 1; i < cells.size(); ++i)
            offsets.push_back(pysem::wholeParseInt(cells[i]));
        // The list is stored only once each cell has parsed; a bad number throws out of the loop
        // and leaves no partial entry.
        file_.record.set(std::string(key), Value(std::move(offsets)));
        return true;
    }

    bool supported(const Value& devType) const {
        // Anything but a sequence supports no device, and so does an empty one: a DEV_TYPE row
        // then refuses the file.
        if (!rules_.supportDevs.isSequence()) return false;
        for (const Value& v : rules_.supportDevs.items()) {
            if (v == devType) return true;
        }
        return false;
    }

    const std::string& path_;
    const ReadRules& rules_;
    const log::Logger& logger_;
    KitFile file_;
};

// A cell as a minimal-quoting CSV writer puts it.
void appendCell(std::string& out, const std::string& cell) {
    // Only a comma, a quote or a line break forces quoting; other cells go out unchanged.
    if (cell.find_first_of(",\"\r\n") == std::string::npos) {
        out += cell;
        return;
    }
    out += '"';
    for (char c : cell) {
        // A quote inside a quoted cell is doubled, so a"b is written as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// Per-polarisation offsets go out as one row, HORIZON first, so a manager of the same
// polarisation count reads them back as one list.
ValueList rowValues(const Value& value) {
    // Lists pass through and a scalar becomes a single cell. A dict is flattened by polarisation,
    // whatever its own order: {VERTICAL: [3, 4], HORIZON: [1, 2]} gives 1, 2, 3, 4.
    if (value.isList()) return value.items();
    if (!value.isDict()) return {value};
    ValueList out;
    const Dict& byPolar = value.asDict();
    auto append = [&](const Value& list) {
        const ValueList& items = list.items();
        out.insert(out.end(), items.begin(), items.end());
    };
    for (const char* polar : {"HORIZON", "VERTICAL"}) {
        if (const Value* list = byPolar.find(Value(polar))) append(*list);
    }
    // Lists under other keys follow in the dict's order, so none of the values are dropped; the
    // two names already appended are left out to avoid writing them twice.
    for (std::size_t i = 0; i < byPolar.size(); ++i) {
        const Value& key = byPolar.keyAt(i);
        if (key != Value("HORIZON") && key != Value("VERTICAL")) append(byPolar.valueAt(i));
    }
    return out;
}

void appendRow(std::string& out, const std::string& key, const ValueList& values) {
    appendCell(out, key);
    for (const Value& v : values) {
        out += ',';
        appendCell(out, pysem::str(v));
    }
    out += "\r\n";
}

}  // namespace

std::optional<KitFile> read(const std::string& path, const ReadRules& rules,
                            const log::Logger& logger) {
    // One bad file must not stop a caller that is looping over many, so a failed load or parse
    // ends here as an empty result.
    try {
        const std::string content = files::readText(path);
        return KitReader(path, rules, logger).read(content);
    } catch (const std::exception&) {
        log::logFailure(logger, "exception");
        return std::nullopt;
    }
}

std::string text(const std::string& name, const Dict& record) {
    std::string out;
    appendRow(out, "TESSEL_NAME", {Value(name)});
    for (const std::string& field : fieldNames()) {
        // The name row was written above from the `name` argument; a TESSEL_NAME entry in the
        // record is not consulted.
        if (field == "TESSEL_NAME") continue;
        appendRow(out, field, rowValues(record.at(Value(field))));
    }
    return out;
}

}  // namespace orv::tables::tessel_files
