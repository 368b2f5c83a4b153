#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "orv/pysem/value.hpp"

namespace orv {

// A comparable version built from dotted text ("1.2.11", "v1.1.0", "0.2.3.4"): every lower-case
// "v" is dropped, the text split at "."; each part counts as its integer value (0 when it is
// not one) and parts compare as numbers, so "1.2.9" < "1.2.11" and "1.0" < "1.0.0".
class VER {
public:
    explicit VER(std::string_view text = "None", bool exclude_zero_patch = true);

    const std::vector<std::string>& parts() const { return parts_; }  // `_ver_s`
    const std::vector<Value>& numbers() const { return numbers_; }    // `ver`: ints of any size

    // "v" + parts joined with "." (a leading empty part leaves no dot behind the "v").
    std::string str() const;

    friend bool operator==(const VER& a, const VER& b) { return a.numbers_ == b.numbers_; }
    // As Python orders the lists: the first pair that differs decides, else the shorter list.
    friend std::strong_ordering operator<=>(const VER& a, const VER& b);

private:
    std::vector<std::string> parts_;
    std::vector<Value> numbers_;
};

}  // namespace orv
