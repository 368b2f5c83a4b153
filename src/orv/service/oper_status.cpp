#include "orv/service/oper_status.hpp"

#include <cstdint>
#include <vector>

#include "orv/base/enums.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"

namespace orv {

namespace {

constexpr std::size_t kFields = 16;
constexpr std::size_t kTemperature = 8;  // position 9 is not used
constexpr std::size_t kVddPa = 10;
constexpr std::size_t kVdd1v8 = 13;

// int() of every field of reply.split(","), read in place, each at any size.
ValueList integers(std::string_view reply) {
    ValueList out;
    out.reserve(kFields);
    for (std::size_t start = 0;;) {
        const std::size_t end = reply.find(',', start);
        out.push_back(pysem::wholeParseInt(reply.substr(start, end - start)));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

Value slice(const ValueList& n, std::size_t from, std::size_t count) {
    ValueList items(n.begin() + from, n.begin() + from + count);
    return Value(std::move(items));
}

// The record's keys, made once: the members' texts never change.
struct Keys {
    Value pdet, temperature, power, horizon, vertical, vddPa, vdd1v8, v, i, p;
};

const Keys& keys() {
    static constinit const OnFirstUse<Keys> k{[] {
        return Keys{pysem::str(Value(CLC_STAT::PDET)),
                    pysem::str(Value(CLC_STAT::TEMPERATURE)),
                    pysem::str(Value(CLC_STAT::POWER)),
                    pysem::str(Value(POLARIZATION::HORIZON)),
                    pysem::str(Value(POLARIZATION::VERTICAL)),
                    "vddPa",
                    "vdd1v8",
                    "V",
                    "I",
                    "P"};
    }};
    return *k;
}

Value supply(const ValueList& n, std::size_t from) {
    const Keys& k = keys();
    Dict d;
    d.reserve(3);
    d.set(k.v, n[from]);
    d.set(k.i, n[from + 1]);
    d.set(k.p, n[from + 2]);
    return Value(std::move(d));
}

}  // namespace

std::optional<Dict> operStatusRecord(std::string_view reply) {
    const ValueList n = integers(reply);
    if (n.size() != kFields) return std::nullopt;
    // The raw reading is a linear sensor code; the host's round() keeps two decimals.
    const double celsius = pysem::round(-0.92 * n[kTemperature].asFloat() + 148, 2);
    // Built by moving each branch in: a braced list would copy every nested dict.
    const Keys& k = keys();
    Dict pdet;
    pdet.reserve(2);
    pdet.set(k.horizon, slice(n, 0, 4));
    pdet.set(k.vertical, slice(n, 4, 4));
    Dict power;
    power.reserve(2);
    power.set(k.vddPa, supply(n, kVddPa));
    power.set(k.vdd1v8, supply(n, kVdd1v8));
    Dict record;
    record.reserve(3);
    record.set(k.pdet, Value(std::move(pdet)));
    record.set(k.temperature, Value(celsius));
    record.set(k.power, Value(std::move(power)));
    return record;
}

}  // namespace orv
