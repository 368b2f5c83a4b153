#include "orv/pysem/decimal_sum.hpp"

#include <algorithm>
#include <cmath>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv {

namespace {

// A decimal number as sign, coefficient digits (most significant first) and exponent.
struct Exact {
    bool negative = false;
    std::string digits = "0";
    std::int64_t exponent = 0;
};

// digits *= factor, in place; factor * 9 plus the carry stays far inside 64 bits.
void multiplySmall(std::string& digits, std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        const std::uint64_t product = static_cast<std::uint64_t>(*it - '0') * factor + carry;
        *it = static_cast<char>('0' + product % 10);
        carry = product / 10;
    }
    std::string head;
    for (; carry != 0; carry /= 10) head.insert(head.begin(), static_cast<char>('0' + carry % 10));
    digits.insert(0, head);
}

// digits *= base^count, in steps that keep the factor within 32 bits.
void multiplyPower(std::string& digits, std::uint32_t base, std::int64_t count) {
    const std::int64_t perStep = base == 2 ? 31 : 13;  // 2^31 and 5^13 fit 32 bits
    while (count > 0) {
        const std::int64_t n = std::min(count, perStep);
        std::uint32_t factor = 1;
        for (std::int64_t i = 0; i < n; ++i) factor *= base;
        multiplySmall(digits, factor);
        count -= n;
    }
}

// The exact value of a finite double: m * 2^e becomes m * 2^e (e >= 0) or m * 5^-e * 10^e,
// with the fraction reduced first, as the decimal type's conversion from a float does.
Exact exactOf(double x) {
    Exact out;
    out.negative = std::signbit(x);
    if (x == 0) return out;
    int binaryExponent = 0;
    const double fraction = std::frexp(std::fabs(x), &binaryExponent);
    auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    std::int64_t e = binaryExponent - 53;
    while (e < 0 && (mantissa & 1) == 0) {
        mantissa >>= 1;
        ++e;
    }
    out.digits = std::to_string(mantissa);
    if (e >= 0) {
        multiplyPower(out.digits, 2, e);
    } else {
        multiplyPower(out.digits, 5, -e);
        out.exponent = e;
    }
    return out;
}

void stripLeadingZeros(std::string& digits) {
    const std::size_t first = digits.find_first_not_of('0');
    digits.erase(0, first == std::string::npos ? digits.size() - 1 : first);
}

// Magnitude order of two digit strings without leading zeros.
int compareMagnitude(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::string addDigits(const std::string& a, const std::string& b) {
    std::string out;
    int carry = 0;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
        int sum = carry;
        if (i < a.size()) sum += a[a.size() - 1 - i] - '0';
        if (i < b.size()) sum += b[b.size() - 1 - i] - '0';
        out.push_back(static_cast<char>('0' + sum % 10));
        carry = sum / 10;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// larger - smaller, both without leading zeros and larger >= smaller.
std::string subtractDigits(const std::string& larger, const std::string& smaller) {
    std::string out = larger;
    int borrow = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        char& d = out[out.size() - 1 - i];
        int value = d - '0' - borrow;
        if (i < smaller.size()) value -= smaller[smaller.size() - 1 - i] - '0';
        borrow = value < 0 ? 1 : 0;
        d = static_cast<char>('0' + value + 10 * borrow);
    }
    stripLeadingZeros(out);
    return out;
}

// Keeps `keep` significant digits, rounding half to even on everything dropped.
void roundHalfEven(Exact& x, std::size_t keep) {
    if (x.digits.size() <= keep) return;
    const std::size_t dropped = x.digits.size() - keep;
    const char first = x.digits[keep];
    const bool restNonZero = x.digits.find_first_not_of('0', keep + 1) != std::string::npos;
    std::string kept = x.digits.substr(0, keep);
    const bool lastOdd = ((kept.back() - '0') % 2) == 1;
    const bool up = first > '5' || (first == '5' && (restNonZero || lastOdd));
    x.exponent += static_cast<std::int64_t>(dropped);
    if (up) {
        kept = addDigits(kept, "1");
        if (kept.size() > keep) {  // 99..9 carried into one more digit, all zeros below it
            kept.pop_back();
            ++x.exponent;
        }
    }
    x.digits = std::move(kept);
}

Exact sum(Exact a, Exact b) {
    const std::int64_t exponent = std::min(a.exponent, b.exponent);
    a.digits.append(static_cast<std::size_t>(a.exponent - exponent), '0');
    b.digits.append(static_cast<std::size_t>(b.exponent - exponent), '0');
    stripLeadingZeros(a.digits);
    stripLeadingZeros(b.digits);
    Exact out;
    out.exponent = exponent;
    if (a.negative == b.negative) {
        out.negative = a.negative;
        out.digits = addDigits(a.digits, b.digits);
        stripLeadingZeros(out.digits);
        return out;
    }
    const int order = compareMagnitude(a.digits, b.digits);
    if (order == 0) return out;  // exact cancellation gives +0 when rounding half to even
    const Exact& larger = order > 0 ? a : b;
    const Exact& smaller = order > 0 ? b : a;
    out.negative = larger.negative;
    out.digits = subtractDigits(larger.digits, smaller.digits);
    return out;
}

}  // namespace

void DecimalSum::add(double step) {
    if (!std::isfinite(step)) {
        throw ValueError("a decimal running sum takes finite steps only, not " +
                         pysem::floatRepr(step));
    }
    Exact total = sum(Exact{negative_, digits_, exponent_}, exactOf(step));
    roundHalfEven(total, kSignificantDigits);
    negative_ = total.negative;
    digits_ = std::move(total.digits);
    exponent_ = total.exponent;
}

double DecimalSum::value() const {
    return pysem::parseFloat((negative_ ? "-" : "") + digits_ + "e" + std::to_string(exponent_));
}

}  // namespace orv
