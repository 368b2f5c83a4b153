#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orv/pysem/value.hpp"

// Python-compatible text and number helpers. CPython is the reference: every function here
// returns what the named Python expression returns, or throws the orv error of the Python
// exception it raises (same message).
namespace orv::pysem {

std::string repr(const Value& v);              // repr(v)
std::string str(const Value& v);               // str(v)
std::string floatRepr(double d);               // repr(float): '1e-05', '100.0', '1e+16', 'inf'
std::string strRepr(std::string_view utf8);    // repr(str): quotes and escapes as CPython
std::string bytesRepr(std::string_view data);  // repr(bytes): b'..'
// The same texts appended to `out`, for callers that build one line from many values.
void appendRepr(std::string& out, const Value& v);
void appendInt(std::string& out, std::int64_t n);  // str(n)
void appendFloatRepr(std::string& out, double d);
void appendStrRepr(std::string& out, std::string_view utf8);

bool truthy(const Value& v);  // bool(v)

// Python's int is unbounded and the core's is int64: where Python would produce a larger
// integer, these throw OverflowError("Python int too large to convert to C long").
std::int64_t parseInt(std::string_view text);  // int(text), base 10
double parseFloat(std::string_view text);      // float(text)
// float(literal) of a literal as JSON writes numbers, -?digits(.digits)?([eE][+-]?digits)?,
// which needs none of float()'s clean-up: correctly rounded, inf or 0 past the double range.
double decimalLiteralValue(std::string_view literal);
// str(int(text)): exact at any size, with int()'s errors (ValueError past 4300 digits).
std::string intText(std::string_view text);
std::int64_t parseIntBytes(std::string_view data);  // int(b'...'), base 10
std::string intTextBytes(std::string_view data);    // str(int(b'...')), exact at any size
double parseFloatBytes(std::string_view data);      // float(b'...')
std::int64_t toInt(const Value& v);  // int(v): int, bool, float, str, bytes, IntEnum member
double toFloat(const Value& v);      // float(v): int, bool, float, str, bytes, IntEnum member
// An integer (int, bool, IntEnum member) where only its order against int64 bounds matters
// (a range check, a lookup among known values, a count of attempts): one past int64 stands
// as the nearest int64, so it compares with every such bound as Python compares the whole
// number. Anything else: TypeError "'float' object cannot be interpreted as an integer".
std::int64_t clampedInt(const Value& v);
// int(v) (toInt's kinds and errors) where only its order against int64 bounds matters: a
// result past int64 stands as the nearest int64, as clampedInt's does.
std::int64_t clampedToInt(const Value& v);
// int(v) (toInt's kinds and errors) at any size: past int64 the exact integer.
Value wholeToInt(const Value& v);
// int(text) at any size, as wholeToInt gives it.
Value wholeParseInt(std::string_view text);
// The value of the member of `type` an integer of any size stands for, as the enum's call
// looks it up; ValueError "<n> is not a valid <Name>", n shown whole, when no member has it.
std::int64_t memberValue(const EnumType& type, const Value& n);
std::int64_t truncate(double d);  // int(d): ValueError for NaN, OverflowError for inf
// int(v) of a number (int, bool, IntEnum member, float cut toward zero) at any size, as the
// value model holds it: past int64 the exact integer, so it can be stored and sent unchanged.
// A float's errors are truncate's; anything else: TypeError as clampedInt.
Value exactInt(const Value& v);

double round(double x, int ndigits);  // round(x, ndigits), half-even on the decimal value
std::int64_t roundToInt(double x);    // round(x)
std::int64_t floorDiv(std::int64_t a, std::int64_t b);  // a // b
std::int64_t mod(std::int64_t a, std::int64_t b);       // a % b
std::int64_t mod(const Value& a, std::int64_t b);       // a % b for an int of any size, b >= 1
Value floorDiv(const Value& a, std::int64_t b);         // a // b for an int of any size, b >= 1
double floorDiv(double a, double b);
double mod(double a, double b);
// Any pair of integer types takes the integer path (floorDiv(-7, 2) == -4).
template <std::integral A, std::integral B>
std::int64_t floorDiv(A a, B b) {
    return floorDiv(static_cast<std::int64_t>(a), static_cast<std::int64_t>(b));
}
template <std::integral A, std::integral B>
std::int64_t mod(A a, B b) {
    return mod(static_cast<std::int64_t>(a), static_cast<std::int64_t>(b));
}

// a < b: numbers by exact value, str, bytes, and lists or tuples element-wise; TypeError
// "'<' not supported between instances of ..." for other pairs.
bool less(const Value& a, const Value& b);
// The positions of items in sorted(items) order (stable). Short lists are compared in
// CPython's own order, so a failing sort names the same types.
std::vector<std::size_t> sortedOrder(const ValueList& items);

// The % operator on a format string: %d %i %s %r %f %e %g %x %X %c %% with flags, width and
// precision. `args` is one value or a tuple, as Python takes them.
std::string percentFormat(std::string_view fmt, const Value& args);
// The same text appended to `out` (nothing appended where it throws).
void appendPercentFormat(std::string& out, std::string_view fmt, const Value& args);

}  // namespace orv::pysem
