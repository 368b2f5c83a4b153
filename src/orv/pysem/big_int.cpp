/*
 * Arithmetic on whole numbers of any length, held as decimal strings with an optional leading
 * minus. The signed operations split off the sign and work on the bare digits, least significant
 * first, then put the sign back, never on a zero. Floor modulo feeds floor division, and the text
 * of a whole double feeds the comparison with a float. The functions share no state; they rely on
 * operands without leading zeros, plus signs or blanks, which none of them strips.
 */
#include "orv/pysem/big_int.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::big_int {

namespace {

bool isNegative(std::string_view decimal) { return !decimal.empty() && decimal[0] == '-'; }

std::string_view magnitude(std::string_view decimal) {
    return isNegative(decimal) ? decimal.substr(1) : decimal;
}

// Length decides first, which holds only without leading zeros: "007" would count as larger than
// "12". Digits of equal length compare as text.
int compareMagnitudes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return (c > 0) - (c < 0);
}

// Digit strings without sign, the larger first for a difference.
std::string addMagnitudes(std::string_view a, std::string_view b) {
    std::string out;
    int carry = 0;
    // The loop runs on while a carry is left, so 99 + 1 gains its third digit.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
        const int da = i < a.size() ? a[a.size() - 1 - i] - '0' : 0;
        const int db = i < b.size() ? b[b.size() - 1 - i] - '0' : 0;
        const int d = da + db + carry;
        out.push_back(static_cast<char>('0' + d % 10));
        carry = d / 10;
    }
    return {out.rbegin(), out.rend()};
}

std::string subtractMagnitudes(std::string_view larger, std::string_view smaller) {
    std::string out;
    int borrow = 0;
    for (std::size_t i = 0; i < larger.size(); ++i) {
        const int dl = larger[larger.size() - 1 - i] - '0';
        const int ds = i < smaller.size() ? smaller[smaller.size() - 1 - i] - '0' : 0;
        int d = dl - ds - borrow;
        borrow = d < 0;
        // d lies between -10 and 9, so adding 10 before the modulo gives the digit: 100 - 1 yields
        // 9, 9, 0 from the right, and the leading zero is trimmed below.
        out.push_back(static_cast<char>('0' + (d + 10) % 10));
    }
    while (out.size() > 1 && out.back() == '0') out.pop_back();
    return {out.rbegin(), out.rend()};
}

std::string withSign(bool negative, std::string magnitude) {
    return negative && magnitude != "0" ? "-" + magnitude : magnitude;
}

}  // namespace

// Unlike signs subtract the smaller magnitude from the larger and take the larger one's sign: "-7"
// and "5" give "-2".
std::string sum(std::string_view a, std::string_view b) {
    const std::string_view ma = magnitude(a), mb = magnitude(b);
    if (isNegative(a) == isNegative(b)) return withSign(isNegative(a), addMagnitudes(ma, mb));
    if (compareMagnitudes(ma, mb) >= 0) return withSign(isNegative(a), subtractMagnitudes(ma, mb));
    return withSign(isNegative(b), subtractMagnitudes(mb, ma));
}

std::string difference(std::string_view a, std::string_view b) {
    if (b == "0") return std::string(a);
    return sum(a, isNegative(b) ? b.substr(1) : "-" + std::string(b));
}

// Empty text, a leftover character or a value out of range gives nullopt, so a caller can fall
// back to the decimal text.
std::optional<std::int64_t> toInt64(std::string_view decimal) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(decimal.data(), decimal.data() + decimal.size(), n);
    if (ec != std::errc() || end != decimal.data() + decimal.size()) return std::nullopt;
    return n;
}

double toDouble(std::string_view decimal) {
    const double d = pysem::decimalLiteralValue(decimal);
    if (std::isinf(d)) throw OverflowError("int too large to convert to float");
    return d;
}

std::optional<std::string> wholeFloatText(double d) {
    if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
    // A whole double has at most 309 digits, and to_chars writes them exactly.
    char buf[330];
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0);
    std::string text(buf, res.ptr);
    // Negative zero passes the whole-number test and prints with a sign that the integers here
    // never carry.
    if (text == "-0") text = "0";
    return text;
}

// m must be positive. The result lies in 0 to m - 1, as Python's does: "-7" modulo 3 leaves 1 from
// the digits, so 3 - 1 = 2.
std::int64_t floorMod(std::string_view decimal, std::int64_t m) {
    // Long division digit by digit: the remainder stays below m, so r * 10 + 9 fits in 128 bits.
    __int128 r = 0;
    for (const char digit : magnitude(decimal)) r = (r * 10 + (digit - '0')) % m;
    return static_cast<std::int64_t>(isNegative(decimal) && r != 0 ? m - r : r);
}

// Rounds towards minus infinity, for positive m: "-7" by 3 has floor modulo 2, so -9 is divided
// and gives "-3".
std::string floorDiv(std::string_view decimal, std::int64_t m) {
    // n - n % m is a multiple of m, so its long division leaves nothing over.
    const std::string exact = difference(decimal, std::to_string(floorMod(decimal, m)));
    std::string quotient;
    __int128 r = 0;
    for (const char digit : magnitude(exact)) {
        r = r * 10 + (digit - '0');
        // Zeros are skipped only until the first quotient digit; later ones hold a place. r was
        // below m before the new digit came in, so r / m is a single digit.
        if (!quotient.empty() || r >= m) quotient += static_cast<char>('0' + r / m);
        r %= m;
    }
    if (quotient.empty()) return "0";
    return isNegative(exact) ? "-" + quotient : quotient;
}

// Reads the bytes as unsigned, so the result is never negative; no bytes give "0".
std::string fromBigEndian(std::string_view bytes) {
    // Little-endian base-10^9 limbs: each byte multiplies the number by 256 and adds itself.
    constexpr std::uint32_t kBase = 1'000'000'000;
    std::vector<std::uint32_t> limbs{0};
    for (const char byte : bytes) {
        std::uint64_t carry = static_cast<std::uint8_t>(byte);
        for (std::uint32_t& limb : limbs) {
            const std::uint64_t n = static_cast<std::uint64_t>(limb) * 256 + carry;
            limb = static_cast<std::uint32_t>(n % kBase);
            carry = n / kBase;
        }
        if (carry) limbs.push_back(static_cast<std::uint32_t>(carry));
    }
    std::string out = std::to_string(limbs.back());
    // Limbs below the top one are padded to nine digits, or their inner zeros would vanish: limbs
    // 5 and 1 make "1000000005".
    for (auto it = limbs.rbegin() + 1; it != limbs.rend(); ++it) out += fmt::format("{:09}", *it);
    return out;
}

int compare(std::string_view a, std::string_view b) {
    if (isNegative(a) != isNegative(b)) return isNegative(a) ? -1 : 1;
    const int c = compareMagnitudes(magnitude(a), magnitude(b));
    return isNegative(a) ? -c : c;
}

// Returns the sign of decimal minus d, or nullopt for NaN, which has no order.
std::optional<int> compareWithFloat(std::string_view decimal, double d) {
    if (std::isnan(d)) return std::nullopt;
    if (std::isinf(d)) return d > 0 ? -1 : 1;
    // Past 2**53 every double is whole; below it, the fraction cannot decide against an
    // integer past 64 bits, so the whole part compares the same.
    const int c = compare(decimal, *wholeFloatText(std::trunc(d)));
    if (c != 0 || d == std::trunc(d)) return c;
    // Whole parts are equal, so the fraction that trunc cut off towards zero decides: 3 is below
    // 3.5, -3 above -3.5.
    return d > 0 ? -1 : 1;
}

}  // namespace orv::big_int
