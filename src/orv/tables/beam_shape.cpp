#include "orv/tables/beam_shape.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "orv/base/enums.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::tables::beam_shape {

namespace {

// A place in the document, put into words only where a check fails: a table of a hundred
// thousand beams is checked without a text made for each of its members.
struct Place {
    const Place* parent = nullptr;
    std::string_view member;     // a member's name, shown as ['name'],
    const Value* key = nullptr;  // or an entry's key, shown as [repr(key)]

    Place atMember(std::string_view name) const { return {this, name, nullptr}; }
    Place atEntry(const Value& entryKey) const { return {this, {}, &entryKey}; }

    // A place without a parent is shown by its own label.
    std::string path() const {
        if (!parent) return std::string(member);
        const std::string step =
            key ? "[" + pysem::repr(*key) + "]" : "['" + std::string(member) + "']";
        return parent->path() + step;
    }
};

// The member names a channel entry must hold, made once for a whole table.
struct ChannelNames {
    std::vector<std::string> boards;    // board_1 ... board_<groups>
    std::vector<std::string> channels;  // channel_1 ... channel_<perIc>
};

std::vector<std::string> numbered(const char* prefix, std::int64_t count) {
    std::vector<std::string> names;
    for (std::int64_t i = 1; i <= count; ++i) names.push_back(prefix + std::to_string(i));
    return names;
}

[[noreturn]] void fault(const Place& where, const std::string& what) {
    throw ValueError("Beam table " + where.path() + ": " + what);
}

// The member `name` of `parent`, looked for at position `hint` first (where the table's
// writer puts it); a fault naming `where` when it is missing.
const Value& member(const Dict& parent, std::string_view name, const Place& where,
                    std::size_t hint) {
    const Value* v = parent.findText(name, hint);
    if (!v) fault(where, "no '" + std::string(name) + "'");
    return *v;
}

const Dict& mappingAt(const Dict& parent, std::string_view name, const Place& where,
                      std::size_t hint = 0) {
    const Value& v = member(parent, name, where, hint);
    if (!v.isDict()) fault(where.atMember(name), "a mapping is needed, not " + v.typeName());
    return v.asDict();
}

// The gains and angles are added, formatted and sent: an int within 64 bits or a finite float.
bool isFiniteNumber(const Value& v) {
    if (v.isFloat()) return std::isfinite(v.asFloat());
    return v.isInt() && !v.isBigInt();
}

void requireNumber(const Dict& parent, std::string_view name, const Place& where, std::size_t hint,
                   bool nullable = false) {
    const Value& v = member(parent, name, where, hint);
    if (nullable && v.isNone()) return;
    if (!isFiniteNumber(v)) fault(where.atMember(name), "not a finite number: " + pysem::repr(v));
}

void requireInteger(const Dict& parent, std::string_view name, const Place& where,
                    std::size_t hint) {
    const Value& v = member(parent, name, where, hint);
    if (!v.isInt() || v.isBigInt())
        fault(where.atMember(name), "not an integer: " + pysem::repr(v));
}

void checkSteering(const Dict& entry, const Place& where) {
    const Dict& config = mappingAt(entry, "beam_config", where, 2);
    const Place at = where.atMember("beam_config");
    std::size_t hint = 0;
    for (const char* name : {"db", "theta", "phi"}) requireNumber(config, name, at, hint++);
}

void checkChannel(const Dict& channel, const Place& where) {
    requireInteger(channel, "sw", where, 0);
    requireNumber(channel, "db", where, 1);
    requireNumber(channel, "deg", where, 2);
}

void checkChannels(const Dict& entry, const Place& where, const ChannelNames& names) {
    const Dict& config = mappingAt(entry, "channel_config", where, 2);
    const Place at = where.atMember("channel_config");
    for (std::size_t g = 0; g < names.boards.size(); ++g) {
        const Dict& board = mappingAt(config, names.boards[g], at, g);
        const Place boardAt = at.atMember(names.boards[g]);
        requireNumber(board, "common_db", boardAt, 0, true);
        for (std::size_t k = 0; k < names.channels.size(); ++k) {
            const Dict& channel = mappingAt(board, names.channels[k], boardAt, k + 1);
            checkChannel(channel, boardAt.atMember(names.channels[k]));
        }
    }
}

void checkEntry(const Value& entry, const Place& where, const ChannelNames& names) {
    if (!entry.isDict()) fault(where, "a mapping is needed, not " + entry.typeName());
    const Dict& fields = entry.asDict();
    const Value& type = member(fields, "beam_type", where, 1);
    // The synchronisation takes only an int for the type.
    const bool isInt = type.isInt() && !type.isBigInt();
    if (isInt && type.asInt() == static_cast<std::int64_t>(BeamType::BEAM)) {
        checkSteering(fields, where);
    } else if (isInt && type.asInt() == static_cast<std::int64_t>(BeamType::CHANNEL)) {
        checkChannels(fields, where, names);
    } else {
        fault(where.atMember("beam_type"), pysem::repr(type) + " is not a BeamType");
    }
}

}  // namespace

void check(const Value& table, std::int64_t groups, std::int64_t perIc) {
    const ChannelNames names{numbered("board_", groups), numbered("channel_", perIc)};
    const Dict& sections = table.asDict();
    // The sections are named within the document; the entries by their section alone.
    const Place document{nullptr, "document"};
    const Place allEntries;
    for (const auto& [name, value] : EnumTraits<RFMode>::type().members) {
        const Dict& entries = mappingAt(sections, name, document);
        const Place section = allEntries.atMember(name);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            checkEntry(entries.valueAt(i), section.atEntry(entries.keyAt(i)), names);
        }
    }
}

}  // namespace orv::tables::beam_shape
