/*
 * Turns the CSV text of a calibration table into a tree of nested dicts and checks its header
 * entries. A single-use reader picks an action from the first cell of each row: most rows are
 * stored in the tree through updateDict, while DATA rows are queued together with the step mapping
 * they belong to. Row order matters: VER, SN and FCENTER must precede the first COMDR or ELEDR
 * row, which triggers basicCheck, and several rows look up board levels that earlier rows must
 * have made. Numeric cells take a quick route when plainly written and fall back to the
 * Python-rule parsers otherwise.
 */
#include "orv/tables/cali_parser.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "orv/base/enums.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/csv_rows.hpp"

namespace orv::tables {

namespace {

// int() of a cell that is a plain decimal of up to 18 digits, the form tables hold; none for
// anything else, which the full Python rules read.
std::optional<std::int64_t> plainCellInt(std::string_view s) {
    // Eighteen digits stay below 10^18, well under the int64 limit of about 9.22 * 10^18, so the
    // sum below can't overflow. A minus sign counts towards the size, leaving 17 digits for
    // negatives.
    if (s.empty() || s.size() > 18) return std::nullopt;
    const std::size_t first = s[0] == '-' ? 1 : 0;
    // A lone "-" has no digits and must not be read as 0.
    if (first == s.size()) return std::nullopt;
    std::int64_t v = 0;
    for (std::size_t k = first; k < s.size(); ++k) {
        if (s[k] < '0' || s[k] > '9') return std::nullopt;
        v = v * 10 + (s[k] - '0');
    }
    return first ? -v : v;
}

// Python's int() of a cell, at any size.
Value cellInt(std::string_view s) {
    if (const auto v = plainCellInt(s)) return Value(*v);
    return pysem::wholeParseInt(s);
}

// str(int(cell)).
std::string cellIntText(std::string_view s) {
    // Going through the integer normalises the text: "007" gives "7" and "-0" gives "0", so
    // differently written cells lead to the same key.
    if (const auto v = plainCellInt(s)) return std::to_string(*v);
    return pysem::str(pysem::wholeParseInt(s));
}

// Plain decimals with at most 15 significant digits and no exponent: the digits as an
// integer are exact in a double, and so is 10^k for k <= 22, so one division gives the
// correctly rounded value (the classic fast path of decimal conversion).
bool plainDecimal(std::string_view s, double& out) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // For "-12.5" the loop starts after the sign and ends with mantissa 125 and fraction 1; 125 /
    // 10 is 12.5, and the sign is put back last.
    std::size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    std::int64_t mantissa = 0;
    int digits = 0;
    int fraction = -1;  // digits after the point, once one was seen
    for (; i < s.size(); ++i) {
        const char c = s[i];
        // A second point fails this test, then fails the digit test below and ends the quick
        // route.
        if (c == '.' && fraction < 0) {
            fraction = 0;
            continue;
        }
        // Leading zeros count as digits too, so "0.000000000000001" has 16 and is left to the
        // slower route. The limit also keeps fraction at 15 or less, the last index of kPow10.
        if (c < '0' || c > '9' || ++digits > 15) return false;
        mantissa = mantissa * 10 + (c - '0');
        if (fraction >= 0) ++fraction;
    }
    // Rejects "", "-" and ".", which also means s[0] exists when it is read below.
    if (digits == 0) return false;
    const double v = static_cast<double>(mantissa) / kPow10[fraction < 0 ? 0 : fraction];
    // Negating the double rather than the integer lets "-0" keep its sign as -0.0.
    out = s[0] == '-' ? -v : v;
    return true;
}

// Tries three routes from quickest to most general; the last, parseFloat, decides about every text
// that the first two decline.
double cellFloat(std::string_view s) {
    double d = 0;
    if (plainDecimal(s, d)) return d;
    // std::from_chars takes no leading "+", so such a cell goes straight to parseFloat.
    if (!s.empty() && s[0] != '+') {
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
        // The whole cell must be consumed without a range error: "1.5x" stops early and "1e400" is
        // out of range, so both go on to parseFloat.
        bool plain = ec == std::errc() && end == s.data() + s.size();
        for (char c : s) {
            // std::from_chars also accepts words such as "inf" and "nan"; this character test
            // leaves them to parseFloat.
            if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' ||
                  c == '+')) {
                plain = false;
                break;
            }
        }
        if (plain) return d;
    }
    return pysem::parseFloat(s);
}

// One row after its key: cell(i) is the row's cell i (the key is cell 0).
class Row {
public:
    explicit Row(const std::vector<std::string_view>& cells) : cells_(cells) {}
    std::string_view cell(std::size_t i) const {
        // Reads of a row's cells pass through this check, so a row that is too short throws
        // instead of reading past the vector.
        if (i >= cells_.size()) throw IndexError("list index out of range");
        return cells_[i];
    }
    std::size_t size() const { return cells_.size(); }
    Value text(std::size_t i) const { return Value(cell(i)); }
    Value prefixed(std::string_view prefix, std::size_t i) const {
        std::string s(prefix);
        s += cell(i);
        return Value(std::move(s));
    }

private:
    // Only a reference, so a Row is valid just while its cells vector lives and has not been
    // refilled with the next row.
    const std::vector<std::string_view>& cells_;
};

Value key(std::string_view prefix, std::int64_t n) {
    return Value(std::string(prefix) + std::to_string(n));
}

// Holds references to the caller's table, queue, layout and check, which must outlive it. The
// header and END flags are never reset, so one reader serves one text.
class CaliRowReader {
public:
    CaliRowReader(Value& table, ComDataRows& comData, const RfLayout& layout,
                  const CaliCheck& check)
        : table_(table), comData_(comData), layout_(layout), check_(check), log_(check.logger) {}

    RetType run(std::string_view text, std::string_view label) {
        CsvRows rows(text, NulRule::Drop);
        std::vector<std::string_view> cells;
        RetType result;
        while (rows.next(cells)) {
            // row() is given cells[0], which a blank row doesn't have.
            if (cells.empty()) continue;
            if (!row(cells[0], Row(cells), result)) break;
        }
        if (end_) {
            log_.info("{} parsing done", label);
        } else {
            result = RetType(RetCode::ERROR_BF_CALI_PARSE, "cali file is broken");
            log_.error("cali file is broken");
        }
        return result;
    }

private:
    // False when the rows must stop (the header check failed).
    bool row(std::string_view key, const Row& r, RetType& result) {
        // Handled before lastStep_ is cleared, so a run of DATA rows can keep its shortcut while
        // any other row ends it.
        if (key == "DATA") {
            data(r);
            return true;
        }
        lastStep_ = nullptr;
        // Once the header has been checked, these keys match no other branch and are skipped, so
        // the stored values remain the ones that were checked.
        if (!parsedHeader_ &&
            (key == "VER" || key == "REALVER" || key == "SN" || key == "FCENTER")) {
            Value v = r.text(1);
            log_.debug("{}: {}", key, v.asStr());
            ensure(table_, Value(key), std::move(v));
        } else if (key == "DR") {
            dynamicRange(r);
        } else if (key == "OFFSET_TX" || key == "OFFSET_RX") {
            // Cuts the key after the underscore: "OFFSET_TX" has it at index 6, so the mode is
            // "TX".
            offsets(key.substr(key.find('_') + 1), r);
        } else if (key == "COMDR" || key == "ELEDR") {
            if (!parsedHeader_) {
                // Runs once, at the first range row, and throws if a header entry it needs is
                // missing.
                result = basicCheck(table_, check_);
                parsedHeader_ = true;
                if (!result.ok()) return false;
            }
            ranges(key, r);
        } else if (key == "TEMPADC") {
            // Uses item() rather than ensureLevel(), so the board and its TX and RX levels must
            // already exist. The one value in cell 4 is stored under both modes.
            Value& board = pyops::item(table_, r.prefixed("BOARD_", 2));
            Value adc = r.text(4);
            ensure(pyops::item(board, Value("TX")), Value("TEMPADC"), adc);
            ensure(pyops::item(board, Value("RX")), Value("TEMPADC"), adc);
        } else if (key == "TC") {
            Value& board = pyops::item(table_, r.prefixed("BOARD_", 2));
            // The steps are stored as text, cells 4 and 5 for TX and 6 and 7 for RX; getTC()
            // converts them to integers.
            ensure(pyops::item(board, Value("TX")), Value("TC"),
                   Value::list({r.text(4), r.text(5)}));
            ensure(pyops::item(board, Value("RX")), Value("TC"),
                   Value::list({r.text(6), r.text(7)}));
        } else if (key == "COMSTEPDR") {
            // The board and mode must exist already, but the COMSTEPDR level is made on demand,
            // because each step arrives in a row of its own.
            Value& mode = pyops::item(pyops::item(table_, r.prefixed("BOARD_", 3)), r.text(1));
            Value& steps = ensureLevel(mode, Value("COMSTEPDR"));
            ensure(steps, r.prefixed("COM_", 6), Value::list({r.text(8), r.text(10)}));
        } else if (key == "END") {
            // Only sets the flag that run() tests at the end; rows after END are still read.
            end_ = true;
        }
        return true;
    }

    void dynamicRange(const Row& r) {
        Value& dr = ensureLevel(table_, Value("DR"));
        const auto& members = EnumTraits<RFMode>::type().members;
        std::size_t next = 1;
        // The row lists its low/high pairs in the reverse of the enum's order: for members A then
        // B, cells 1 and 2 belong to B and cells 3 and 4 to A.
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
            const double lo = cellFloat(r.cell(next++));
            const double hi = cellFloat(r.cell(next++));
            log_.debug("{}mode DR: {{{:.6f}~{:.6f}}}", it->first, lo, hi);
            ensure(dr, Value(it->first), Value::list({lo, hi}));
        }
    }

    void offsets(std::string_view modeName, const Row& r) {
        const Value mode(modeName);
        // Cells are consumed in one flat sequence, with channels varying fastest, then ICs, then
        // boards. With 2 boards of 4 ICs and 8 channels, board 2, chip 1, channel 3 is cell 1 + 32
        // + 0 + 2 = 35, and the row needs 64 values after its key.
        std::size_t next = 1;
        for (std::int64_t b = 1; b <= layout_.boards; ++b) {
            Value& board = ensureLevel(table_, key("BOARD_", b));
            Value& level = ensureLevel(board, mode);
            for (std::int64_t i = 1; i <= layout_.icsPerBoard; ++i) {
                Value& chip = ensureLevel(level, key("OFFSET_CHIP_", i));
                for (std::int64_t c = 1; c <= layout_.channelsPerIc; ++c) {
                    // A second row for the same mode throws here, because a channel that already
                    // has a value can't be stored again.
                    ensure(chip, key("CHANNEL_", c), cellInt(r.cell(next++)));
                }
            }
        }
    }

    void ranges(std::string_view name, const Row& r) {
        const Value mode = r.text(1);
        const Value board = r.prefixed("BOARD_", 3);
        ValueList values;
        for (std::size_t i = 5; i < r.size(); ++i) {
            // Empty cells are left out, so the list holds only real numbers and a value's position
            // may differ from its cell's.
            if (!r.cell(i).empty()) values.emplace_back(cellFloat(r.cell(i)));
        }
        Value& level = ensureLevel(ensureLevel(table_, board), mode);
        ensure(level, Value(name), Value(std::move(values)));
    }

    void data(const Row& r) {
        const double gain = cellFloat(r.cell(10));
        const std::string phase = cellIntText(r.cell(12));
        // Cells are read in their order: the first bad cell is the one reported.
        ComDataRow row{channelGainPhase(r.cell(7), gain, phase), {}, {}};
        const auto reg0 = plainCellInt(r.cell(16));
        // Cell 17 is looked at only when cell 16 is a plain integer; otherwise cell 16 goes
        // through cellInt() first, so its error is reported before one from cell 17.
        const auto reg1 = reg0 ? plainCellInt(r.cell(17)) : std::nullopt;
        if (reg0 && reg1) {
            // The two registers share one form: both go in regs, or both in wideRegs if either
            // isn't a plain short integer.
            row.regs[0] = *reg0;
            row.regs[1] = *reg1;
        } else {
            Value wide0 = cellInt(r.cell(16));
            row.wideRegs = std::make_unique<std::array<Value, 2>>(
                std::array<Value, 2>{std::move(wide0), cellInt(r.cell(17))});
        }
        row.meas[0] = cellFloat(r.cell(19));
        row.meas[1] = cellFloat(r.cell(20));
        // Ensuring the entry and then replacing it always ends in a plain store.
        comData_.add(stepLevel(r), std::move(row));
    }

    // The step mapping a DATA row writes into. Rows of one step come in runs, so the last
    // mapping is kept while the row's path matches; any row that may add a level above it
    // drops the shortcut, since a new sibling can move the mapping.
    Dict& stepLevel(const Row& r) {
        const std::string_view path[4] = {r.cell(1), r.cell(3), r.cell(5), r.cell(14)};
        if (lastStep_ && std::equal(path, path + 4, lastPath_.begin())) return *lastStep_;
        // Cleared before the lookups, so an exception in them can't leave a shortcut to a mapping
        // that may have moved.
        lastStep_ = nullptr;
        // The board and mode levels must exist already; the chip and step levels below are made
        // when first needed.
        Value& modeLevel = pyops::item(pyops::item(table_, r.prefixed("BOARD_", 3)), r.text(1));
        Value& step = ensureLevel(ensureLevel(modeLevel, r.prefixed("DATA_CHIP_", 5)),
                                  r.prefixed("COM_", 14));
        // ensureLevel() leaves an existing entry alone even if it is not a dict, so a leaf can
        // still turn up here.
        if (!step.isDict()) {
            throw TypeError("'" + step.typeName() + "' object does not support item assignment");
        }
        // Copied into owned strings, since the views in path belong to the current row and the
        // next row must be compared with them.
        for (std::size_t i = 0; i < 4; ++i) lastPath_[i].assign(path[i]);
        lastStep_ = &step.asDict();
        return *lastStep_;
    }

    void ensure(Value& src, const Value& k, Value v) { updateDict(src, k, std::move(v), log_); }

    // Adds an empty dict where the entry is missing or null and otherwise keeps what is there, so
    // repeated calls for one level are harmless. The entry is looked up afterwards because
    // updateDict() returns nothing.
    Value& ensureLevel(Value& src, const Value& k) {
        ensure(src, k, Dict{});
        return pyops::item(src, k);
    }

    Value& table_;
    ComDataRows& comData_;
    const RfLayout& layout_;
    const CaliCheck& check_;
    const log::Logger& log_;
    bool parsedHeader_ = false;
    bool end_ = false;
    Dict* lastStep_ = nullptr;
    std::array<std::string, 4> lastPath_;
};

}  // namespace

RetType readCaliRows(std::string_view text, Value& table, ComDataRows& comData,
                     const RfLayout& layout, const CaliCheck& check, std::string_view label) {
    // A fresh reader per call keeps the header, END and shortcut state of one text from reaching
    // the next.
    return CaliRowReader(table, comData, layout, check).run(text, label);
}

RetType basicCheck(const Value& table, const CaliCheck& check) {
    // The tests run in the order version, serial number, frequency, and only the first mismatch is
    // reported.
    RetType result;
    const Value& ver = pyops::item(table, Value("VER"));
    if (!ver.isStr()) {
        throw TypeError("'<' not supported between instances of '" + ver.typeName() +
                        "' and 'str'");
    }
    if (ver.asStr() < check.verLimit) {
        result.msg = "Version of Cali table is too low, please upgrade it.";
    } else if (pyops::item(table, Value("SN")) != check.sn) {
        result.msg = "Wrong SN!";
    } else if (Value(pysem::toFloat(pyops::item(table, Value("FCENTER")))) != check.freq) {
        result.msg = "Wrong Freq";
    }
    // The message doubles as the failure mark: without one, the result keeps its default code,
    // which counts as OK.
    if (!result.msg) return result;
    result.code = RetCode::ERROR_BF_CALI_INCOMPLTE;
    check.logger.error("{}", result.str());
    return result;
}

void updateDict(Value& src, const Value& key, Value value, const log::Logger& logger) {
    try {
        if (!src.isDict()) {
            throw TypeError("'" + src.typeName() + "' object does not support item assignment");
        }
        Dict& d = src.asDict();
        Value* existing = d.find(key);
        // A null entry counts as absent and is overwritten. If the entry exists and value is a
        // dict, nothing is stored, so a filled level survives being ensured again with an empty
        // dict.
        if (!existing || existing->isNone()) {
            d.set(key, std::move(value));
        } else if (!value.isDict()) {
            throw TypeError("an entry for " + pysem::repr(key) + " exists already");
        }
    } catch (const std::exception&) {
        log::logFailure(logger, "__updateDict exception with key:" + pysem::str(key) +
                                    ", value:" + pysem::repr(value));
        throw Error("__updateDict exception");
    }
}

// Channel "3" at gain 12.5 and phase "90" gives "3_125_90".
std::string channelGainPhase(std::string_view channel, double gainDb, std::string_view phase) {
    std::string k(channel);
    k += '_';
    k += tenthsText(gainDb);
    k += '_';
    k += phase;
    return k;
}

std::string tenthsText(double gain) {
    // The cast below cuts towards zero: 12.34 gives 123, and -0.55 gives -5.
    const double tenths = gain * 10;
    // Well inside int64: the usual gain skips the exact route.
    if (std::fabs(tenths) < 9e18) return std::to_string(static_cast<std::int64_t>(tenths));
    return pysem::str(pysem::exactInt(Value(tenths)));  // NaN and inf: int()'s errors
}

std::string tenthsText(const Value& gain) {
    if (gain.isFloat()) return tenthsText(gain.asFloat());
    const std::string digits = pysem::str(pysem::exactInt(gain));
    // Appending a zero multiplies by ten with no overflow at any size: 12 gives "120" and -3 gives
    // "-30", while 0 must stay "0".
    return digits == "0" ? digits : digits + '0';
}

RfLayout unpackLayout(const Value& v) {
    if (!v.isSequence()) throw TypeError("cannot unpack non-iterable " + v.typeName() + " object");
    const ValueList& items = v.items();
    if (items.size() < 3) {
        throw ValueError("not enough values to unpack (expected 3, got " +
                         std::to_string(items.size()) + ")");
    }
    if (items.size() > 3) throw ValueError("too many values to unpack (expected 3)");
    auto count = [](const Value& n) -> std::int64_t {
        if (pyops::isInt(n)) return pyops::intOf(n);
        throw TypeError("'" + n.typeName() + "' object cannot be interpreted as an integer");
    };
    // Braced initialisers are evaluated from left to right, so the first count that is not an
    // integer is the one reported.
    return RfLayout{count(items[0]), count(items[1]), count(items[2])};
}

}  // namespace orv::tables
