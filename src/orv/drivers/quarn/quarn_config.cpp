/*
 * Builds, copies, fills and looks up the nested configuration trees of the beamformer. zeroConfig
 * lays down modes, polarisations and fields in enumeration order, and the lookups use that order
 * as a first guess at a key's place, falling back to an ordinary search. holdsChain and
 * copyAroundChain serve a caller that rewrites one chain: the first tells whether its leaves can
 * be written in place, the second brings the rest of the tree up to date. The remaining helpers
 * convert numbers and integer lists and raise Python-style errors.
 */
#include "orv/drivers/quarn/quarn_config.hpp"

#include <algorithm>
#include <optional>

#include "orv/base/enums.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::quarn {

namespace {

// Chains {2, 1} with 4 channels give [[[0,0,0,0],[0,0,0,0]],[[0,0,0,0]]], and for COM_STEP
// [[0,0],[0]].
Value zeroField(ChField field, const ChainIcMap& chains, std::int64_t channelsPerIc) {
    ValueList chainList;
    for (std::int64_t ics : chains) {
        ValueList icList;
        for (std::int64_t i = 0; i < ics; ++i) {
            if (field == ChField::COM_STEP) {
                icList.emplace_back(0);
            } else {
                // A new list is made for each IC, so writing one IC's channels leaves the others
                // alone.
                icList.emplace_back(ValueList(static_cast<std::size_t>(channelsPerIc), Value(0)));
            }
        }
        chainList.emplace_back(std::move(icList));
    }
    return Value(std::move(chainList));
}

// Fields go in by the enumeration's member order, which findField counts on when it starts its
// search at the field's value.
Dict fieldMap(const ChainIcMap& chains, std::int64_t channelsPerIc) {
    Dict fields;
    for (const auto& [name, value] : EnumTraits<ChField>::type().members) {
        fields.set(Value(name), zeroField(static_cast<ChField>(value), chains, channelsPerIc));
    }
    return fields;
}

// The fields a chain's rewrite writes.
constexpr ChField kRewrittenFields[] = {ChField::DISABLE, ChField::PHASE, ChField::GAIN,
                                        ChField::COM_STEP};

// The channel count a field's rewritten chain holds per IC: -1 for one value per IC.
std::int64_t rewrittenWidth(ChField field, std::int64_t channels) {
    // The negative width makes chainShaped stop after counting the ICs, as COM_STEP has no channel
    // lists to measure.
    return field == ChField::COM_STEP ? -1 : channels;
}

// The same by the field's key; none for a field the rewrite leaves alone.
std::optional<std::int64_t> rewrittenWidth(const Value& key, std::int64_t channels) {
    for (ChField field : kRewrittenFields) {
        if (key == fieldKey(field)) return rewrittenWidth(field, channels);
    }
    return std::nullopt;
}

}  // namespace

bool chainShaped(const Value& field, std::int64_t chain, std::int64_t ics, std::int64_t channels) {
    // The range test comes before the cast to size_t, which would turn a negative chain into a
    // huge index.
    if (!field.isList() || chain < 0 || chain >= static_cast<std::int64_t>(field.items().size())) {
        return false;
    }
    const Value& list = field.items()[static_cast<std::size_t>(chain)];
    if (!list.isList() || static_cast<std::int64_t>(list.items().size()) != ics) return false;
    if (channels < 0) return true;
    return std::all_of(list.items().begin(), list.items().end(), [&](const Value& ic) {
        return ic.isList() && static_cast<std::int64_t>(ic.items().size()) == channels;
    });
}

// One missing or misshapen field is enough to answer false, so a caller never starts an in-place
// rewrite that would fail halfway through the fields.
bool holdsChain(const Value& modeConfig, const RewrittenChain& rewritten) {
    if (!modeConfig.isDict()) return false;
    for (ChField field : kRewrittenFields) {
        const Value* lists = findField(modeConfig.asDict(), field);
        if (!lists || !chainShaped(*lists, rewritten.chain, rewritten.ics,
                                   rewrittenWidth(field, rewritten.channels))) {
            return false;
        }
    }
    return true;
}

void copyAroundChain(Value& to, const Value& from, const RewrittenChain& rewritten) {
    // The loop below pairs fields by position, so the keys must agree in order as well as in
    // content; otherwise the whole tree is taken over.
    if (!to.isDict() || !from.isDict() ||
        to.asDict().keys().list() != from.asDict().keys().list()) {
        to = from;
        return;
    }
    Dict& target = to.asDict();
    const Dict& source = from.asDict();
    for (std::size_t f = 0; f < source.size(); ++f) {
        Value& into = target.valueAt(f);
        const Value& field = source.valueAt(f);
        const auto width = rewrittenWidth(source.keyAt(f), rewritten.channels);
        // `width` is tested first because it is empty for fields the rewrite leaves alone, and
        // those are then copied whole.
        const bool sameShape = width &&
                               chainShaped(field, rewritten.chain, rewritten.ics, *width) &&
                               chainShaped(into, rewritten.chain, rewritten.ics, *width) &&
                               into.items().size() == field.items().size();
        if (!sameShape) {
            into = field;
            continue;
        }
        for (std::size_t c = 0; c < field.items().size(); ++c) {
            // With three chains and chain 1 rewritten, chains 0 and 2 are copied while chain 1
            // keeps its old leaves. The tree matches `from` only once the caller has written that
            // chain.
            if (static_cast<std::int64_t>(c) != rewritten.chain) into.items()[c] = field.items()[c];
        }
    }
}

Value zeroConfig(const ChainIcMap& chains, std::int64_t channelsPerIc,
                 std::int64_t numPolarization) {
    Dict config;
    for (const auto& mode : EnumTraits<RFMode>::type().members) {
        Dict fields = fieldMap(chains, channelsPerIc);
        // A single-polarisation driver has no polarisation level: the fields sit directly under
        // the mode.
        if (numPolarization <= 1) {
            config.set(Value(mode.first), Value(std::move(fields)));
            continue;
        }
        Dict polarised;
        for (const auto& [name, value] : EnumTraits<POLARIZATION>::type().members) {
            // DUAL gets no branch of its own; only the separate polarisations hold fields.
            if (value != static_cast<std::int64_t>(POLARIZATION::DUAL)) {
                // `fields` is not moved here, because the next polarisation needs it too.
                polarised.set(Value(name), Value(fields));
            }
        }
        config.set(Value(mode.first), Value(std::move(polarised)));
    }
    return Value(std::move(config));
}

namespace {

// fillChannels with `leaf` (a Value, an int or a double) in every channel.
template <class Leaf>
void fillEach(Value& field, const ChainIcMap& chains, std::int64_t channelsPerIc,
              const Leaf& leaf) {
    for (std::size_t c = 0; c < chains.size(); ++c) {
        if (chains[c] <= 0) continue;  // a chain without ICs is not read
        Value& chain = at(field, static_cast<std::int64_t>(c));
        // A chain holding every IC is indexed directly; the leaves written are never its own.
        Value* rows =
            chain.isSequence() && static_cast<std::int64_t>(chain.items().size()) >= chains[c]
                ? chain.items().data()
                : nullptr;
        // When the chain is too short, at() throws at the first missing IC, and the ICs before it
        // have already been written.
        for (std::int64_t i = 0; i < chains[c]; ++i) {
            // The lambda hands out a reference, so a Value leaf is not copied an extra time before
            // being stored.
            storeRow(rows ? rows[i] : at(chain, i), channelsPerIc,
                     [&leaf](std::int64_t) -> const Leaf& { return leaf; });
        }
    }
}

}  // namespace

void fillChannels(Value& field, const ChainIcMap& chains, std::int64_t channelsPerIc,
                  const Value& value) {
    // A number is written as a number: no look at its kind per leaf.
    if (value.kind() == Value::Kind::Int) {
        fillEach(field, chains, channelsPerIc, value.asInt());
    } else if (value.isFloat()) {
        fillEach(field, chains, channelsPerIc, value.asFloat());
    } else {
        fillEach(field, chains, channelsPerIc, value);
    }
}

// Rows already in `table` stay. Chains {2, 1} add [perIc, perIc] and then [perIc].
void appendDefaultTc(Value& table, const ChainIcMap& chains, const Value& perIc) {
    for (std::int64_t ics : chains) {
        table.items().emplace_back(ValueList(static_cast<std::size_t>(ics), perIc));
    }
}

// 2.9 becomes 2 and -2.9 becomes -2.
Value truncatedValue(const Value& v, const char* what) {
    if (!v.isNumber()) {
        throw TypeError(std::string(what) + " must be an integer, not " + v.typeName());
    }
    return pysem::exactInt(v);
}

// Good for range tests only: 1e30 comes back as the largest int64, so the result may differ from
// the argument.
std::int64_t truncatedInt(const Value& v, const char* what) {
    return pysem::clampedInt(truncatedValue(v, what));
}

Value toList(const std::vector<std::int64_t>& items) {
    return Value(ValueList(items.begin(), items.end()));
}

// Strict where truncatedInt is lenient: a float such as 2.0 is refused, not cut. The result is
// built locally, so an error hands back nothing partial.
std::vector<std::int64_t> toInts(const Value& list, const std::string& what) {
    if (!list.isSequence()) throw TypeError(what + " must be a list of integers");
    std::vector<std::int64_t> out;
    for (const Value& item : list.items()) {
        if (!item.isInt()) throw TypeError(what + " must be a list of integers");
        out.push_back(item.asInt());
    }
    return out;
}

namespace detail {

// Defined out of line because checkedIndex is inlined into each lookup and needs this call only
// when it fails.
void indexOutOfRange() { throw IndexError("list index out of range"); }

void notSubscriptable(const Value& v) {
    throw TypeError("'" + v.typeName() + "' object is not subscriptable");
}

}  // namespace detail

}  // namespace orv::drivers::quarn

namespace orv::drivers::quarn {

namespace {

// tree[key] for a text key: a dict's entry found from position `hint` on, anything else (and
// the KeyError of a missing key) as pyops::item answers.
template <class V>
V& textItem(V& tree, const std::string& key, std::size_t hint) {
    if (tree.isDict()) {
        if (auto* found = tree.asDict().findText(key, hint)) return *found;
    }
    return pyops::item(tree, Value(key));
}

}  // namespace

const Value& item(const Value& tree, const std::string& key) { return textItem(tree, key, 0); }

Value& item(Value& tree, const std::string& key) { return textItem(tree, key, 0); }

// The hint only speeds up the search: when it finds nothing, the plain lookup decides, including
// which error is thrown.
const Value& item(const Value& tree, const std::string& key, const KeyHint& hint) {
    const Value* found = tree.isDict() ? hint.find(tree.asDict(), key) : nullptr;
    return found ? *found : item(tree, key);
}

Value& item(Value& tree, const std::string& key, const KeyHint& hint) {
    Value* found = tree.isDict() ? hint.find(tree.asDict(), key) : nullptr;
    return found ? *found : item(tree, key);
}

Value& modeItem(Value& tree, const std::string& modeName) {
    // One hint shared by all calls and trees; a tree with another mode order still gets the right
    // entry through the fallback in item().
    static const KeyHint modeHint;
    return item(tree, modeName, modeHint);
}

// The list is as long as the largest value plus one, and gaps stay None. Members A=0, B=2 and C=2
// give ["A", None, "B"].
std::vector<Value> keysByValue(const EnumType& type) {
    std::vector<Value> keys;
    for (const auto& [name, value] : type.members) {
        // A negative value cannot be an index into the list, so such members get no key.
        if (value < 0) continue;
        const auto slot = static_cast<std::size_t>(value);
        if (keys.size() <= slot) keys.resize(slot + 1);
        if (keys[slot].isNone()) keys[slot] = Value(name);  // the first member, as nameOf
    }
    return keys;
}

namespace detail {

// Reached after findField has failed; looking the key up again by its text yields the generic
// answer or its error.
Value& missingField(Value& tree, ChField field) { return item(tree, fieldKey(field).asStr()); }

const Value& missingField(const Value& tree, ChField field) {
    return item(tree, fieldKey(field).asStr());
}

}  // namespace detail

}  // namespace orv::drivers::quarn
