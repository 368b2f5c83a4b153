#include "orv/drivers/converter/freq_numbers.hpp"

#include <string>

#include "orv/base/errors.hpp"
#include "orv/base/pytext.hpp"

namespace orv::drivers::converter {

namespace {

void requireNumbers(const Value& a, const Value& b, const char* op) {
    if (a.isNumber() && b.isNumber()) return;
    throw TypeError(std::string("unsupported operand type(s) for ") + op + ": '" + a.typeName() +
                    "' and '" + b.typeName() + "'");
}

bool bothIntegral(const Value& a, const Value& b) { return !a.isFloat() && !b.isFloat(); }

void refuseOverflow(bool overflowed) {
    if (overflowed) throw OverflowError("Python int too large to convert to C long");
}

}  // namespace

Value add(const Value& a, const Value& b) {
    requireNumbers(a, b, "+");
    if (!bothIntegral(a, b)) return Value(a.asFloat() + b.asFloat());
    std::int64_t sum = 0;
    refuseOverflow(__builtin_add_overflow(a.asInt(), b.asInt(), &sum));
    return Value(sum);
}

Value subtract(const Value& a, const Value& b) {
    requireNumbers(a, b, "-");
    if (!bothIntegral(a, b)) return Value(a.asFloat() - b.asFloat());
    std::int64_t difference = 0;
    refuseOverflow(__builtin_sub_overflow(a.asInt(), b.asInt(), &difference));
    return Value(difference);
}

double divide(const Value& a, std::int64_t divisor) {
    requireNumbers(a, Value(divisor), "/");
    return a.asFloat() / static_cast<double>(divisor);
}

bool within(double lower, const Value& x, double upper) {
    return !py::less(x, Value(lower)) && !py::less(Value(upper), x);
}

std::int64_t truncated(const Value& x) {
    if (!x.isNumber()) {
        throw TypeError("int() argument must be a number, not '" + x.typeName() + "'");
    }
    return py::toInt(x);
}

}  // namespace orv::drivers::converter
