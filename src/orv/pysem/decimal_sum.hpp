#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv {

// A running sum of doubles kept in decimal, as the host's decimal arithmetic keeps it in its
// default context: every addition takes the exact value of the double and rounds the sum to
// 28 significant digits, half to even. Polling waits count their elapsed time this way, so
// ten steps of 0.3 read as 3.0 where a double sum reads 2.9999999999999996.
class DecimalSum {
public:
    static constexpr std::size_t kSignificantDigits = 28;

    // ValueError for NaN or an infinity: the sum has no value for them.
    void add(double step);
    // The double nearest the sum (ties to even), as float() of the decimal gives it.
    double value() const;

    // The sum as the decimal's (sign, digits, exponent): the value is
    // (-1)^negative * digits * 10^exponent, digits without leading zeros.
    bool negative() const { return negative_; }
    const std::string& digits() const { return digits_; }
    std::int64_t exponent() const { return exponent_; }

private:
    bool negative_ = false;
    std::string digits_ = "0";
    std::int64_t exponent_ = 0;
};

}  // namespace orv
