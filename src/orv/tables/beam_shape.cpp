#include "orv/tables/beam_shape.hpp"

#include <cmath>
#include <string>

#include "orv/base/enums.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::tables::beam_shape {

namespace {

[[noreturn]] void fault(const std::string& where, const std::string& what) {
    throw ValueError("Beam table " + where + ": " + what);
}

const Dict& mappingAt(const Dict& parent, const std::string& key, const std::string& where) {
    const Value* v = parent.find(Value(key));
    if (!v) fault(where, "no '" + key + "'");
    if (!v->isDict()) fault(where + "['" + key + "']", "a mapping is needed, not " + v->typeName());
    return v->asDict();
}

// The gains and angles are added, formatted and sent: an int within 64 bits or a finite float.
bool isFiniteNumber(const Value& v) {
    if (v.isFloat()) return std::isfinite(v.asFloat());
    return v.isInt() && !v.isBigInt();
}

void requireNumber(const Dict& parent, const std::string& key, const std::string& where,
                   bool nullable = false) {
    const Value* v = parent.find(Value(key));
    if (!v) fault(where, "no '" + key + "'");
    if (nullable && v->isNone()) return;
    if (!isFiniteNumber(*v))
        fault(where + "['" + key + "']", "not a finite number: " + pysem::repr(*v));
}

void requireInteger(const Dict& parent, const std::string& key, const std::string& where) {
    const Value* v = parent.find(Value(key));
    if (!v) fault(where, "no '" + key + "'");
    if (!v->isInt() || v->isBigInt())
        fault(where + "['" + key + "']", "not an integer: " + pysem::repr(*v));
}

void checkSteering(const Dict& entry, const std::string& where) {
    const std::string at = where + "['beam_config']";
    const Dict& config = mappingAt(entry, "beam_config", where);
    for (const char* key : {"db", "theta", "phi"}) requireNumber(config, key, at);
}

void checkChannels(const Dict& entry, const std::string& where, std::int64_t groups,
                   std::int64_t perIc) {
    const std::string at = where + "['channel_config']";
    const Dict& config = mappingAt(entry, "channel_config", where);
    for (std::int64_t g = 1; g <= groups; ++g) {
        const std::string boardKey = "board_" + std::to_string(g);
        const std::string boardAt = at + "['" + boardKey + "']";
        const Dict& board = mappingAt(config, boardKey, at);
        requireNumber(board, "common_db", boardAt, true);
        for (std::int64_t k = 1; k <= perIc; ++k) {
            const std::string channelKey = "channel_" + std::to_string(k);
            const std::string channelAt = boardAt + "['" + channelKey + "']";
            const Dict& channel = mappingAt(board, channelKey, boardAt);
            requireInteger(channel, "sw", channelAt);
            requireNumber(channel, "db", channelAt);
            requireNumber(channel, "deg", channelAt);
        }
    }
}

void checkEntry(const Value& entry, const std::string& where, std::int64_t groups,
                std::int64_t perIc) {
    if (!entry.isDict()) fault(where, "a mapping is needed, not " + entry.typeName());
    const Dict& fields = entry.asDict();
    const Value* type = fields.find(Value("beam_type"));
    if (!type) fault(where, "no 'beam_type'");
    // The synchronisation takes only an int for the type.
    const bool isInt = type->isInt() && !type->isBigInt();
    if (isInt && type->asInt() == static_cast<std::int64_t>(BeamType::BEAM)) {
        checkSteering(fields, where);
    } else if (isInt && type->asInt() == static_cast<std::int64_t>(BeamType::CHANNEL)) {
        checkChannels(fields, where, groups, perIc);
    } else {
        fault(where + "['beam_type']", pysem::repr(*type) + " is not a BeamType");
    }
}

}  // namespace

void check(const Value& table, std::int64_t groups, std::int64_t perIc) {
    const Dict& sections = table.asDict();
    for (const auto& [name, value] : EnumTraits<RFMode>::type().members) {
        const std::string where = "['" + name + "']";
        const Dict& entries = mappingAt(sections, name, "document");
        for (std::size_t i = 0; i < entries.size(); ++i) {
            checkEntry(entries.valueAt(i), where + "[" + pysem::repr(entries.keyAt(i)) + "]",
                       groups, perIc);
        }
    }
}

}  // namespace orv::tables::beam_shape
