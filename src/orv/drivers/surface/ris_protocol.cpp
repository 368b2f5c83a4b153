/*
 * Builds the direct-pattern message and turns the controller's module description into tables. A
 * description passes through parseDescription, then descriptionFault, then buildFreqConfig, which
 * relies on those checks and rewrites the records in place. The checks return a text for the first
 * fault they meet, or nothing. Band lookups go through one helper, so the checks, the range
 * records and the built-in modules agree on which bands exist. No state is kept between calls.
 */
#include "orv/drivers/surface/ris_protocol.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "orv/base/version.hpp"
#include "orv/drivers/surface/ris_limits.hpp"
#include "orv/json/json.hpp"
#include "orv/links/block488.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::surface {

namespace {

constexpr std::int64_t kMaxRowWord = 0xFFFFFFFFLL;
// The keys a record must hold before the other checks read it. builtInModule fills the same set,
// so a new key has to be added there too.
constexpr std::array<const char*, 8> kRecordKeys{
    "module_sn",       "freq",         "hw_ver",      "fpga_ver",
    "element_spacing", "antenna_size", "driver_size", "edge_gap_size"};

bool isRealNumber(const Value& v) { return v.isInt() || v.isFloat(); }

// Compares as doubles, so an int and an equal float find the same band. The result points into
// kFreqRanges and is not owned by the caller; null means there is no such band.
const FreqRange* bandOf(const Value& band) {
    // No band is numbered past int64, and such an int need not fit a double either.
    if (!isRealNumber(band) || band.isBigInt()) return nullptr;
    for (const FreqRange& range : kFreqRanges) {
        if (band.asFloat() == static_cast<double>(range.central)) return &range;
    }
    return nullptr;
}

template <std::size_t N>
Value intList(const std::array<std::int64_t, N>& numbers) {
    ValueList items;
    for (std::int64_t n : numbers) items.emplace_back(n);
    return Value(std::move(items));
}

// Shifting makes the byte order independent of the host: 0x80000001 becomes the bytes 01 00 00 80.
// The length is fixed at 4, so zero bytes are kept.
std::string littleEndianWord(std::uint32_t word) {
    std::string bytes(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((word >> (8 * i)) & 0xFF);
    return bytes;
}

std::string moduleName(const Value& key) { return "module " + pysem::repr(key); }

// An int past int64 is past the range whatever its size.
bool isLength(const Value& v, double least) {
    if (!isRealNumber(v) || v.isBigInt()) return false;
    const double length = v.asFloat();
    // A NaN fails both comparisons and is therefore refused.
    return length >= least && length <= kMaxLengthUm;
}

std::optional<std::string> lengthsFault(const Dict& record, const char* key, std::size_t count,
                                        double least) {
    const Value& v = record.at(Value(key));
    // ok guards the loop, so the elements are read only when the value is a list of the right
    // length.
    bool ok = v.isList() && v.items().size() == count;
    for (std::size_t i = 0; ok && i < count; ++i) ok = isLength(v.items()[i], least);
    if (ok) return std::nullopt;
    return fmt::format("'{}' must be {} numbers from {:.0f} up to {:.0f} (micrometres), not {}",
                       key, count, least, kMaxLengthUm, pysem::repr(v));
}

std::optional<std::string> gridFault(const Dict& record, const char* key) {
    const Value& v = record.at(Value(key));
    bool ok = v.isList() && v.items().size() == 2;
    for (std::size_t i = 0; ok && i < 2; ++i) {
        const Value& n = v.items()[i];
        // The test for a big int stands before asInt, so the range comparison works on a value
        // that fits int64.
        ok = n.isInt() && !n.isBigInt() && n.asInt() >= kMinGridSize && n.asInt() <= kMaxGridSize;
    }
    if (ok) return std::nullopt;
    return "'" + std::string(key) + "' must be two integers " + std::to_string(kMinGridSize) +
           " to " + std::to_string(kMaxGridSize) + ", not " + pysem::repr(v);
}

// Returns a phrase without a subject, such as one starting with lacks; descriptionFault puts the
// module's name in front. The loop over the keys runs first because the later checks fetch those
// keys with at().
std::optional<std::string> recordFault(const Value& record) {
    if (!record.isDict()) return "is not a JSON object";
    const Dict& fields = record.asDict();
    for (const char* key : kRecordKeys) {
        if (!fields.contains(Value(key))) return std::string("lacks '") + key + "'";
    }
    if (!bandOf(fields.at(Value("freq")))) {
        return "reports a band without a range: " + pysem::repr(fields.at(Value("freq")));
    }
    if (auto f = lengthsFault(fields, "element_spacing", 2, kMinPitchUm)) return f;
    if (auto f = lengthsFault(fields, "edge_gap_size", 4, kMinGapUm)) return f;
    if (auto f = gridFault(fields, "antenna_size")) return f;
    return gridFault(fields, "driver_size");
}

bool isModuleKey(const Value& key) {
    if (!key.isStr() || key.asStr().size() != 1) return false;
    const char c = key.asStr()[0];
    // Works on a single character, so kMaxModules must not exceed 9 if the accepted keys are to
    // stay digits.
    return c >= '1' && c < '1' + kMaxModules;
}

Value scaled(const Value& lengths, bool rounded) {
    ValueList out;
    for (const Value& n : lengths.items()) {
        // Micrometres become millimetres: 5000 gives 5. Callers ask for rounding to 5 decimals for
        // the edge gaps but not for the element spacing.
        const double mm = n.asFloat() * 0.001;
        out.emplace_back(rounded ? pysem::round(mm, 5) : mm);
    }
    return Value(std::move(out));
}

}  // namespace

// The message is put together only after every word has passed, so a bad word throws and leaves no
// partial message. A pattern of 32 row words gives 128 data bytes inside the block.
std::string patternBlock(const Value& header, const Value& payload, const std::string& ending) {
    if (!header.isStr()) throw TypeError("header must be str, not " + header.typeName());
    if (!payload.isList()) throw TypeError("payload must be list, not " + payload.typeName());
    std::string data;
    for (const Value& word : payload.items()) {
        // A bool is accepted as a row word beside the integers.
        if (!word.isInt() && !word.isBool()) throw TypeError("required argument is not an integer");
        // Checked before the cast to 32 bits, which would wrap without an error: 4294967296 would
        // go out as 0.
        if (word.asInt() < 0 || word.asInt() > kMaxRowWord) {
            throw ValueError("row word out of range 0 to 4294967295: " + pysem::repr(word));
        }
        data += littleEndianWord(static_cast<std::uint32_t>(word.asInt()));
    }
    return header.asStr() + " " + block488::block(data) + ending;
}

Value freqRangeRecord(const Value& band) {
    const FreqRange* range = bandOf(band);
    if (!range) return Value();
    return Value(Dict{{Value("central"), Value(range->central)},
                      {Value("min"), Value(range->min)},
                      {Value("max"), Value(range->max)},
                      {Value("step"), Value(range->step)}});
}

Value freqRangeTable() {
    Dict table;
    for (const FreqRange& range : kFreqRanges) {
        table.set(Value(range.central), freqRangeRecord(Value(range.central)));
    }
    return Value(std::move(table));
}

// A new record is built on each call, so buildFreqConfig can edit it without affecting the
// constant table. The fields are those of a raw controller record, and with keyed set the result
// has the shape of a whole description holding module 1.
Value builtInModule(const Value& band, bool keyed) {
    if (band.isBool() || !bandOf(band)) return Value();
    for (const BuiltInModule& m : kBuiltInModules) {
        if (band.asFloat() != static_cast<double>(m.band)) continue;
        Value record(Dict{{Value("module_sn"), Value(m.moduleSn)},
                          {Value("freq"), Value(m.band)},
                          {Value("hw_ver"), Value(0)},
                          {Value("fpga_ver"), Value("0.0.0.0")},
                          {Value("element_spacing"), intList(m.elementSpacing)},
                          {Value("antenna_size"), intList(m.antennaSize)},
                          {Value("driver_size"), intList(m.driverSize)},
                          {Value("edge_gap_size"), intList(m.edgeGapSize)}});
        if (!keyed) return record;
        return Value(Dict{{Value("1"), std::move(record)}});
    }
    return Value();
}

Value parseDescription(const std::string& reply) {
    std::string text = reply;
    for (char& c : text) {
        if (c == '\'') c = '"';
    }
    return json::loads(text);
}

// Stops at the first fault. An empty object has none and passes. The serial number and the two
// versions are checked for presence only, not for their form.
std::optional<std::string> descriptionFault(const Value& description) {
    if (!description.isDict()) return "the description is not a JSON object";
    const Dict& modules = description.asDict();
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const Value& key = modules.keyAt(i);
        if (!isModuleKey(key)) return "unknown module key " + pysem::repr(key);
        if (auto fault = recordFault(modules.valueAt(i))) return moduleName(key) + " " + *fault;
    }
    return std::nullopt;
}

// Needs a description that descriptionFault has accepted, because the records are read here
// without further checks of keys, types or bands.
Dict buildFreqConfig(Dict& description) {
    Dict table;
    for (std::size_t i = 0; i < description.size(); ++i) {
        Dict& raw = description.valueAt(i).asDict();
        // A copy, so it stays usable while raw is edited below.
        const Value band = raw.at(Value("freq"));
        const Value hwVer(VER(pysem::str(raw.at(Value("hw_ver")))).str());
        const Value fpgaVer(VER(pysem::str(raw.at(Value("fpga_ver"))), false).str());
        // Filled before raw is edited, since freq and driver_size are erased from raw afterwards
        // and live on only here. The band goes from MHz to Hz: 28000 becomes 2.8e10.
        Dict config{{Value("module_sn"), raw.at(Value("module_sn"))},
                    {Value("freq_hz"), Value(band.asFloat() * 1000000.0)},
                    {Value("hw_ver"), hwVer},
                    {Value("fpga_ver"), fpgaVer},
                    {Value("element_spacing"), scaled(raw.at(Value("element_spacing")), false)},
                    {Value("antenna_size"), raw.at(Value("antenna_size"))},
                    {Value("driver_size"), raw.at(Value("driver_size"))},
                    {Value("edge_gap_size"), scaled(raw.at(Value("edge_gap_size")), true)}};
        raw.set(Value("hw_ver"), hwVer);
        raw.set(Value("fpga_ver"), fpgaVer);
        raw.set(Value("freq_mhz"), freqRangeRecord(band));
        // With freq gone, the same description cannot go through this function a second time.
        raw.erase(Value("freq"));
        raw.erase(Value("driver_size"));
        table.set(description.keyAt(i), Value(std::move(config)));
    }
    return table;
}

void addFeatures(Dict& description) {
    for (Value& record : description.values()) {
        // Turning the version into text first lets the field hold a number or a string. The flag
        // is set only for hardware versions equal to 1.0.
        const bool findMe = VER(pysem::str(pyops::item(record, Value("hw_ver")))) == VER("1.0");
        record.asDict().set(Value("features"), Value(Dict{{Value("is_enable_findme"), findMe}}));
    }
}

Value defaultPattern(const Value& size) {
    if (!size.isList()) throw TypeError("size must be list, not " + size.typeName());
    if (size.items().size() != 2) {
        throw ValueError("size must hold rows and columns, not " + pysem::repr(size));
    }
    const std::int64_t rows = pysem::toInt(size.items()[0]);
    const std::int64_t columns = pysem::toInt(size.items()[1]);
    // A negative count is raised to 0 first, because the cast to size_t would turn -1 into an
    // enormous length.
    ValueList row(static_cast<std::size_t>(std::max<std::int64_t>(columns, 0)), Value(0));
    return Value(ValueList(static_cast<std::size_t>(std::max<std::int64_t>(rows, 0)), Value(row)));
}

std::optional<std::string> dottedQuadArgument(const std::string& address) {
    std::string out;
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        // The last part takes the rest of the text, so a fifth number is refused by the length or
        // digit check below. With too few dots, find returns npos and the text is refused at once.
        const std::size_t end = part < 3 ? address.find('.', start) : address.size();
        if (end == std::string::npos) return std::nullopt;
        const std::string_view number(address.data() + start, end - start);
        // The limit of three digits also keeps value below 1000, so the sum cannot overflow.
        if (number.empty() || number.size() > 3) return std::nullopt;
        int value = 0;
        for (char c : number) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return std::nullopt;
        // The digits are copied as written, so leading zeros stay in the result.
        out += (part ? "," : "") + std::string(number);
        start = end + 1;
    }
    return out;
}

}  // namespace orv::drivers::surface
