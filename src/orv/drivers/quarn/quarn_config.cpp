#include "orv/drivers/quarn/quarn_config.hpp"

#include "orv/base/enums.hpp"
#include "orv/base/errors.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::quarn {

namespace {

Value zeroField(ChField field, const ChainIcMap& chains, std::int64_t channelsPerIc) {
    ValueList chainList;
    for (std::int64_t ics : chains) {
        ValueList icList;
        for (std::int64_t i = 0; i < ics; ++i) {
            if (field == ChField::COM_STEP) {
                icList.emplace_back(0);
            } else {
                icList.emplace_back(ValueList(static_cast<std::size_t>(channelsPerIc), Value(0)));
            }
        }
        chainList.emplace_back(std::move(icList));
    }
    return Value(std::move(chainList));
}

Dict fieldMap(const ChainIcMap& chains, std::int64_t channelsPerIc) {
    Dict fields;
    for (const auto& [name, value] : EnumTraits<ChField>::type().members) {
        fields.set(Value(name), zeroField(static_cast<ChField>(value), chains, channelsPerIc));
    }
    return fields;
}

std::size_t checkedIndex(std::size_t size, std::int64_t index) {
    const auto n = static_cast<std::int64_t>(size);
    if (index < -n || index >= n) throw IndexError("list index out of range");
    return static_cast<std::size_t>(index < 0 ? index + n : index);
}

}  // namespace

Value zeroConfig(const ChainIcMap& chains, std::int64_t channelsPerIc,
                 std::int64_t numPolarization) {
    Dict config;
    for (const auto& mode : EnumTraits<RFMode>::type().members) {
        Dict fields = fieldMap(chains, channelsPerIc);
        if (numPolarization <= 1) {
            config.set(Value(mode.first), Value(std::move(fields)));
            continue;
        }
        Dict polarised;
        for (const auto& [name, value] : EnumTraits<POLARIZATION>::type().members) {
            if (value != static_cast<std::int64_t>(POLARIZATION::DUAL)) {
                polarised.set(Value(name), Value(fields));
            }
        }
        config.set(Value(mode.first), Value(std::move(polarised)));
    }
    return Value(std::move(config));
}

void fillChannels(Value& field, const ChainIcMap& chains, std::int64_t channelsPerIc,
                  const Value& value) {
    for (std::size_t c = 0; c < chains.size(); ++c) {
        for (std::int64_t i = 0; i < chains[c]; ++i) {
            Value& ic = at(at(field, static_cast<std::int64_t>(c)), i);
            for (std::int64_t ch = 0; ch < channelsPerIc; ++ch) at(ic, ch) = value;
        }
    }
}

void appendDefaultTc(Value& table, const ChainIcMap& chains, const Value& perIc) {
    for (std::int64_t ics : chains) {
        table.items().emplace_back(ValueList(static_cast<std::size_t>(ics), perIc));
    }
}

std::int64_t truncatedInt(const Value& v, const char* what) {
    if (!v.isNumber()) {
        throw TypeError(std::string(what) + " must be an integer, not " + v.typeName());
    }
    return v.isFloat() ? pysem::truncate(v.asFloat()) : pysem::toInt(v);
}

Value toList(const std::vector<std::int64_t>& items) {
    return Value(ValueList(items.begin(), items.end()));
}

std::vector<std::int64_t> toInts(const Value& list, const std::string& what) {
    if (!list.isSequence()) throw TypeError(what + " must be a list of integers");
    std::vector<std::int64_t> out;
    for (const Value& item : list.items()) {
        if (!item.isInt()) throw TypeError(what + " must be a list of integers");
        out.push_back(item.asInt());
    }
    return out;
}

Value& at(Value& sequence, std::int64_t index) {
    if (!sequence.isSequence()) {
        throw TypeError("'" + sequence.typeName() + "' object is not subscriptable");
    }
    ValueList& items = sequence.items();
    return items[checkedIndex(items.size(), index)];
}

const Value& at(const Value& sequence, std::int64_t index) {
    if (!sequence.isSequence()) {
        throw TypeError("'" + sequence.typeName() + "' object is not subscriptable");
    }
    const ValueList& items = sequence.items();
    return items[checkedIndex(items.size(), index)];
}

std::int64_t at(const std::vector<std::int64_t>& sequence, std::int64_t index) {
    return sequence[checkedIndex(sequence.size(), index)];
}

const std::string& at(const std::vector<std::string>& sequence, std::int64_t index) {
    return sequence[checkedIndex(sequence.size(), index)];
}

}  // namespace orv::drivers::quarn

namespace orv::drivers::quarn {

const Value& item(const Value& tree, const std::string& key) {
    return pyops::item(tree, Value(key));
}

Value& item(Value& tree, const std::string& key) { return pyops::item(tree, Value(key)); }

}  // namespace orv::drivers::quarn
