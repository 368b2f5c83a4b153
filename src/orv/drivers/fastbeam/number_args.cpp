/*
 * Turns Python-style numeric arguments into whole numbers, int64 or double. The conversions share
 * one type check, whose TypeError carries the caller's name for the argument, while the range test
 * raises its own comparison error.
 */
#include "orv/drivers/fastbeam/number_args.hpp"

#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::fastbeam {

namespace {

void requireReal(const Value& v, std::string_view what) {
    if (!v.isNumber()) {
        throw TypeError(std::string(what) + " must be a real number, not '" + v.typeName() + "'");
    }
}

}  // namespace

Value wholeArg(const Value& v, std::string_view what) {
    requireReal(v, what);
    return pysem::exactInt(v);
}

std::int64_t integralArg(const Value& v, std::string_view what) {
    // Truncation comes before clamping: 2.9 gives 2, and 10**30 gives the int64 maximum.
    return pysem::clampedInt(wholeArg(v, what));
}

double realArg(const Value& v, std::string_view what) {
    requireReal(v, what);
    return v.asFloat();
}

bool inRange(const Value& v, double lowest, double highest) {
    if (!v.isNumber()) {
        throw TypeError("'<=' not supported between instances of 'int' and '" + v.typeName() + "'");
    }
    // Written so NaN fails both tests, as Python's chained comparison does.
    const double d = v.asFloat();
    // Both ends count as inside: with bounds 0 and 5, 5.0 passes and 5.1 does not.
    return lowest <= d && d <= highest;
}

}  // namespace orv::drivers::fastbeam
