#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/text/c_format.hpp"

namespace orv::pysem {

namespace {

// float.__round__ bounds: beyond them the result is x itself, or a zero of x's sign.
constexpr int kMaxRoundDigits = 323;
constexpr int kMinRoundDigits = -308;

double readRounded(const std::string& text) {
    double d = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc::result_out_of_range) {
        throw OverflowError("rounded value too large to represent");
    }
    return d;
}

// Rounds to a multiple of 10**ndigits, ndigits >= 0. printf rounds the exact binary value
// half-even, as CPython's dtoa does, so 2.675 (really 2.67499999...) gives 2.67.
double roundFraction(double x, int ndigits) {
    return readRounded(formatDouble("%.*f", ndigits, x));
}

// Adds one unit in the last place of a decimal digit string.
void incrementDigits(std::string& digits) {
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return;
        }
        *it = '0';
    }
    digits.insert(digits.begin(), '1');
}

// Rounds to a multiple of 10**k, k > 0: the integer part's exact digits decide, and any
// nonzero fraction only breaks a tie upwards.
double roundInteger(double x, int k) {
    const double whole = std::trunc(std::fabs(x));
    const bool fractionLeft = whole != std::fabs(x);
    const std::string digits = formatDouble("%.*f", 0, whole);
    if (digits.size() < static_cast<std::size_t>(k)) return std::copysign(0.0, x);
    std::string kept = digits.substr(0, digits.size() - k);
    const std::string dropped = digits.substr(digits.size() - k);
    const std::string half = '5' + std::string(k - 1, '0');
    const int cmp = dropped.compare(half);
    const bool keptOdd = !kept.empty() && (kept.back() - '0') % 2 == 1;
    if (cmp > 0 || (cmp == 0 && (fractionLeft || keptOdd))) incrementDigits(kept);
    // Appended, not assigned: GCC 12 at -O3 takes an assignment here for an overlapping copy
    // (-Wrestrict).
    if (kept.empty()) kept.push_back('0');
    return std::copysign(readRounded(kept + 'e' + std::to_string(k)), x);
}

// Rounding by text is exact but slow, and some callers round every point of a grid. The
// scaled value x * 10**ndigits is off the exact product by at most half an ulp, so where it
// stays well clear of a half the nearest integer is the same for both, and dividing that
// integer by the exact power of ten gives the double nearest the decimal, as the text path
// does. Near a tie (or for large magnitudes) the answer is left to the text path.
std::optional<double> roundClearOfTie(double x, int ndigits) {
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (ndigits < 0 || ndigits > 22) return std::nullopt;
    const double scale = kPowersOfTen[ndigits];
    const double scaled = x * scale;
    if (!(std::fabs(scaled) < 0x1p50)) return std::nullopt;
    const double below = std::floor(scaled);
    const double fraction = scaled - below;  // exact below 2**52
    const double margin = std::fabs(scaled) * 0x1p-50 + 0x1p-1000;
    if (std::fabs(fraction - 0.5) <= margin) return std::nullopt;
    const double nearest = fraction < 0.5 ? below : below + 1.0;
    return std::copysign(nearest / scale, x);  // a zero keeps x's sign, as the text does
}

}  // namespace

double round(double x, int ndigits) {
    if (ndigits > kMaxRoundDigits) return x;
    if (ndigits < kMinRoundDigits) return 0.0 * x;
    if (x == 0.0 || !std::isfinite(x)) return x;
    if (const std::optional<double> quick = roundClearOfTie(x, ndigits)) return *quick;
    return ndigits >= 0 ? roundFraction(x, ndigits) : roundInteger(x, -ndigits);
}

std::int64_t roundToInt(double x) {
    double rounded = std::round(x);
    if (std::fabs(x - rounded) == 0.5) rounded = 2.0 * std::round(x / 2.0);
    return truncate(rounded);
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
    if (a == std::numeric_limits<std::int64_t>::min() && b == -1) {
        throw OverflowError("Python int too large to convert to C long");
    }
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t mod(std::int64_t a, std::int64_t b) {
    if (b == 0) throw ZeroDivisionError("integer modulo by zero");
    if (b == -1) return 0;  // a % -1 would trap for the most negative a
    const std::int64_t r = a % b;
    return (r != 0 && (r < 0) != (b < 0)) ? r + b : r;
}

// float_floor_div and float_rem, step by step, so that signs of zeros and near-integer
// quotients come out as CPython's.
double floorDiv(double a, double b) {
    if (b == 0.0) throw ZeroDivisionError("float floor division by zero");
    double m = std::fmod(a, b);
    double div = (a - m) / b;
    if (m != 0.0 && (b < 0) != (m < 0)) div -= 1.0;
    if (div == 0.0) return std::copysign(0.0, a / b);
    double floored = std::floor(div);
    if (div - floored > 0.5) floored += 1.0;
    return floored;
}

double mod(double a, double b) {
    if (b == 0.0) throw ZeroDivisionError("float modulo");
    double m = std::fmod(a, b);
    if (m == 0.0) return std::copysign(0.0, b);
    return (b < 0) != (m < 0) ? m + b : m;
}

}  // namespace orv::pysem
