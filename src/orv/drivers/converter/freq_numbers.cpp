/*
 * Arithmetic on dynamically typed frequencies for the harmonic check and its message, with a
 * TypeError where divide or truncated gets a non-number.
 */
#include "orv/drivers/converter/freq_numbers.hpp"

#include <string>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::converter {

double divide(const Value& a, std::int64_t divisor) {
    if (!a.isNumber()) {
        throw TypeError("unsupported operand type(s) for /: '" + a.typeName() + "' and 'int'");
    }
    return a.asFloat() / static_cast<double>(divisor);
}

bool within(double lower, const Value& x, double upper) {
    // Written as two negated comparisons so that both bounds count as inside: with 10 to 20, 10
    // and 20 pass.
    return !pysem::less(x, Value(lower)) && !pysem::less(Value(upper), x);
}

std::int64_t truncated(const Value& x) {
    if (!x.isNumber()) {
        throw TypeError("int() argument must be a number, not '" + x.typeName() + "'");
    }
    return pysem::toInt(x);
}

}  // namespace orv::drivers::converter
