#include "orv/base/version.hpp"

#include <algorithm>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"

namespace orv {

namespace {

// A part that is not an integer (empty, a letter, a sign alone) counts 0; one past 64 bits
// is held whole, as Python's int() gives it, so 1.99999999999999999999 and
// 1.99999999999999999998 differ.
Value partNumber(const std::string& part) {
    try {
        return pysem::wholeParseInt(part);
    } catch (const Error&) {
        return Value(0);
    }
}

}  // namespace

VER::VER(std::string_view text, bool exclude_zero_patch) {
    std::string cleaned(text);
    std::erase(cleaned, 'v');
    parts_ = pysem::split(cleaned, '.');
    numbers_.reserve(parts_.size());
    for (const std::string& part : parts_) numbers_.push_back(partNumber(part));
    if (exclude_zero_patch && numbers_.size() == 4 && numbers_[3] == Value(0)) parts_.pop_back();
}

std::strong_ordering operator<=>(const VER& a, const VER& b) {
    const std::size_t common = std::min(a.numbers_.size(), b.numbers_.size());
    for (std::size_t i = 0; i < common; ++i) {
        const Value& x = a.numbers_[i];
        const Value& y = b.numbers_[i];
        if (x == y) continue;
        return pysem::less(x, y) ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.numbers_.size() <=> b.numbers_.size();
}

std::string VER::str() const {
    std::string joined = "v";
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        if (i > 0) joined += '.';
        joined += parts_[i];
    }
    // Parts hold no "v", so "v." can only be the leading "v" before an empty first part.
    if (joined.starts_with("v.")) joined.erase(1, 1);
    return joined;
}

}  // namespace orv
