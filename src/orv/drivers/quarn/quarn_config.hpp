#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "orv/base/key_hint.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/pysem/value.hpp"

// The shapes of the beamformer's per-channel configuration trees and default TC table. No I/O.
namespace orv::drivers::quarn {

// Number of ICs on each control chain, in chain order.
using ChainIcMap = std::vector<std::int64_t>;

// A zeroed configuration: RF-mode name -> (polarisation name, on dual-polarisation
// drivers) -> field name -> chain -> IC -> channel values (COM_STEP: one value per IC). No
// two branches share a list, so writing one leaf never changes another.
Value zeroConfig(const ChainIcMap& chains, std::int64_t channelsPerIc,
                 std::int64_t numPolarization);

// Sets every channel of one field branch ([chain][IC][channel]) to `value`, walking the
// layout rather than the branch, with Python's index rules on the branch.
void fillChannels(Value& field, const ChainIcMap& chains, std::int64_t channelsPerIc,
                  const Value& value);

// One chain of a configuration that a caller rewrites whole: `ics` ICs of `channels` values
// in the per-channel fields, one value per IC in COM_STEP.
struct RewrittenChain {
    std::int64_t chain;
    std::int64_t ics;
    std::int64_t channels;
};

// Whether `field`[chain] is a list of `ics` entries, each (unless `channels` is negative) a
// list of `channels` values.
bool chainShaped(const Value& field, std::int64_t chain, std::int64_t ics, std::int64_t channels);

// Whether one mode's entry of a configuration tree holds the rewritten chain in every field a
// rewrite writes, in exactly the rewritten shape: its leaves may then be written in place.
bool holdsChain(const Value& modeConfig, const RewrittenChain& rewritten);

// `to` = `from` (one mode's entry of a configuration tree), except that the rewritten chain
// is left as it is wherever both trees hold it as lists of the same shape: the caller's
// rewrite then gives the same tree as the full copy, which a steering call cannot afford.
void copyAroundChain(Value& to, const Value& from, const RewrittenChain& rewritten);

// Appends one chain per entry of `chains` to `table`, each IC slot its own copy of `perIc`.
void appendDefaultTc(Value& table, const ChainIcMap& chains, const Value& perIc);

// int(v) of a number argument, cut toward zero and exact at any size; TypeError naming `what`
// for anything else (text is never taken for a number).
Value truncatedValue(const Value& v, const char* what);
// The same where only its order against int64 bounds matters: one past int64 is the nearest
// int64 (pysem::clampedInt).
std::int64_t truncatedInt(const Value& v, const char* what);

// A list of integers as a Value, and back (TypeError naming `what` for anything else).
Value toList(const std::vector<std::int64_t>& items);
std::vector<std::int64_t> toInts(const Value& list, const std::string& what);

// Python's seq[index]: negative counts from the end; IndexError beyond either end. Inline:
// a steering call walks its configurations through these a few hundred times.
namespace detail {
[[noreturn]] void indexOutOfRange();
[[noreturn]] void notSubscriptable(const Value& v);

inline std::size_t checkedIndex(std::size_t size, std::int64_t index) {
    const auto n = static_cast<std::int64_t>(size);
    if (index < -n || index >= n) indexOutOfRange();
    return static_cast<std::size_t>(index < 0 ? index + n : index);
}
}  // namespace detail

inline Value& at(Value& sequence, std::int64_t index) {
    if (!sequence.isSequence()) detail::notSubscriptable(sequence);
    ValueList& items = sequence.items();
    return items[detail::checkedIndex(items.size(), index)];
}

inline const Value& at(const Value& sequence, std::int64_t index) {
    if (!sequence.isSequence()) detail::notSubscriptable(sequence);
    const ValueList& items = sequence.items();
    return items[detail::checkedIndex(items.size(), index)];
}

// Writes leaf(k) into row[k] for k below `count`, as `at(row, k) = leaf(k)` one after another
// would, errors included; a row that holds them all is checked once instead of per leaf.
// `leaf` answers a Value, an int or a double.
template <class Leaf>
void storeRow(Value& row, std::int64_t count, Leaf&& leaf) {
    const auto put = [](Value& to, const auto& from) {
        using From = std::decay_t<decltype(from)>;
        if constexpr (std::is_integral_v<From>) {
            to.setInt(from);
        } else if constexpr (std::is_floating_point_v<From>) {
            to.setFloat(from);
        } else {
            to = from;
        }
    };
    if (row.isSequence() && static_cast<std::int64_t>(row.items().size()) >= count) {
        Value* leaves = row.items().data();
        for (std::int64_t k = 0; k < count; ++k) put(leaves[k], leaf(k));
        return;
    }
    for (std::int64_t k = 0; k < count; ++k) put(at(row, k), leaf(k));
}

inline std::int64_t at(const std::vector<std::int64_t>& sequence, std::int64_t index) {
    return sequence[detail::checkedIndex(sequence.size(), index)];
}

inline const std::string& at(const std::vector<std::string>& sequence, std::int64_t index) {
    return sequence[detail::checkedIndex(sequence.size(), index)];
}

}  // namespace orv::drivers::quarn

namespace orv::drivers::quarn {

// tree[key] on a configuration level, by its text key.
Value& item(Value& tree, const std::string& key);
const Value& item(const Value& tree, const std::string& key);
// The same where `hint` remembers the key's place, for a level read on every steering call.
const Value& item(const Value& tree, const std::string& key, const KeyHint& hint);
Value& item(Value& tree, const std::string& key, const KeyHint& hint);
// A mode's entry of a configuration tree (uiConfig, devConfig), looked up on every steering
// call: the driver makes every tree with the modes in one order, so one remembered place
// serves them all.
Value& modeItem(Value& tree, const std::string& modeName);

// Member names of an enumeration as dictionary keys, by value (None where no member has the
// value), so that a caller makes them once.
std::vector<Value> keysByValue(const EnumType& type);

// A field's key, made once: steering looks the fields up on every call.
inline const Value& fieldKey(ChField field) {
    static constinit const OnFirstUse<std::vector<Value>> keys{
        [] { return keysByValue(EnumTraits<ChField>::type()); }};
    return (*keys)[static_cast<std::size_t>(field)];
}

// A field's entry of one mode's configuration, or none. The driver makes every mode's fields
// in the enumeration's order: a field's value is where its key usually sits. Inline, as the
// lookups below: a steering call makes a dozen.
inline const Value* findField(const Dict& fields, ChField field) {
    return fields.findText(fieldKey(field).asStr(), static_cast<std::size_t>(field));
}
inline Value* findField(Dict& fields, ChField field) {
    return fields.findText(fieldKey(field).asStr(), static_cast<std::size_t>(field));
}

namespace detail {
// tree[field] where `tree` is not a dict holding the field: the answer, or the error, of the
// host's lookup.
Value& missingField(Value& tree, ChField field);
const Value& missingField(const Value& tree, ChField field);
}  // namespace detail

inline Value& item(Value& tree, ChField field) {
    Value* found = tree.isDict() ? findField(tree.asDict(), field) : nullptr;
    return found ? *found : detail::missingField(tree, field);
}
inline const Value& item(const Value& tree, ChField field) {
    const Value* found = tree.isDict() ? findField(tree.asDict(), field) : nullptr;
    return found ? *found : detail::missingField(tree, field);
}

}  // namespace orv::drivers::quarn
