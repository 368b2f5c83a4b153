#include "orv/service/oper_status.hpp"

#include <cstdint>
#include <vector>

#include "orv/base/enums.hpp"
#include "orv/base/pytext.hpp"
#include "orv/base/str_methods.hpp"

namespace orv {

namespace {

constexpr std::size_t kFields = 16;
constexpr std::size_t kTemperature = 8;  // position 9 is not used
constexpr std::size_t kVddPa = 10;
constexpr std::size_t kVdd1v8 = 13;

std::vector<std::int64_t> integers(std::string_view reply) {
    std::vector<std::int64_t> out;
    out.reserve(kFields);
    for (const std::string& field : py::split(reply, ',')) out.push_back(py::parseInt(field));
    return out;
}

Value slice(const std::vector<std::int64_t>& n, std::size_t from, std::size_t count) {
    ValueList items(n.begin() + from, n.begin() + from + count);
    return Value(std::move(items));
}

Value supply(const std::vector<std::int64_t>& n, std::size_t from) {
    return Dict{{"V", n[from]}, {"I", n[from + 1]}, {"P", n[from + 2]}};
}

std::string key(CLC_STAT field) { return py::str(Value(field)); }
std::string key(POLARIZATION pol) { return py::str(Value(pol)); }

}  // namespace

std::optional<Dict> operStatusRecord(std::string_view reply) {
    const std::vector<std::int64_t> n = integers(reply);
    if (n.size() != kFields) return std::nullopt;
    // The raw reading is a linear sensor code; the host's round() keeps two decimals.
    const double celsius = py::round(-0.92 * static_cast<double>(n[kTemperature]) + 148, 2);
    // Built by moving each branch in: a braced list would copy every nested dict.
    Dict pdet;
    pdet.reserve(2);
    pdet.set(Value(key(POLARIZATION::HORIZON)), slice(n, 0, 4));
    pdet.set(Value(key(POLARIZATION::VERTICAL)), slice(n, 4, 4));
    Dict power;
    power.reserve(2);
    power.set(Value("vddPa"), supply(n, kVddPa));
    power.set(Value("vdd1v8"), supply(n, kVdd1v8));
    Dict record;
    record.reserve(3);
    record.set(Value(key(CLC_STAT::PDET)), Value(std::move(pdet)));
    record.set(Value(key(CLC_STAT::TEMPERATURE)), Value(celsius));
    record.set(Value(key(CLC_STAT::POWER)), Value(std::move(power)));
    return record;
}

}  // namespace orv
