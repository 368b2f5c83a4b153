#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// A comparable version built from dotted text ("1.2.11", "v1.1.0", "0.2.3.4"): every lower-case
// "v" is dropped, the text split at "."; each part counts as its integer value (0 when it is
// not one) and parts compare as numbers, so "1.2.9" < "1.2.11" and "1.0" < "1.0.0".
class VER {
public:
    explicit VER(std::string_view text = "None", bool exclude_zero_patch = true);

    const std::vector<std::string>& parts() const { return parts_; }       // `_ver_s`
    const std::vector<std::int64_t>& numbers() const { return numbers_; }  // `ver`

    // "v" + parts joined with "." (a leading empty part leaves no dot behind the "v").
    std::string str() const;

    friend bool operator==(const VER& a, const VER& b) { return a.numbers_ == b.numbers_; }
    friend std::strong_ordering operator<=>(const VER& a, const VER& b) {
        return a.numbers_ <=> b.numbers_;
    }

private:
    std::vector<std::string> parts_;
    std::vector<std::int64_t> numbers_;
};

}  // namespace orv
