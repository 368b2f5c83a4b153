#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace orv {

namespace detail {

template <class Word>
Word wordAt(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// For n from sizeof(Word) to twice that: the first and the last Word of both overlap and cover
// all n characters.
template <class Word>
bool sameEnds(const char* x, const char* y, std::size_t n) {
    const std::size_t last = n - sizeof(Word);
    return wordAt<Word>(x) == wordAt<Word>(y) && wordAt<Word>(x + last) == wordAt<Word>(y + last);
}

}  // namespace detail

// Whether two texts are equal, short ones compared inline: a dict's text keys (field and mode
// names) are looked up a few dozen times a steering call, and for a key of a few letters the
// call to the library's memcmp costs more than the compare.
inline bool sameText(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    if (n >= 8 && n <= 16) return detail::sameEnds<std::uint64_t>(x, y, n);
    if (n >= 4 && n < 8) return detail::sameEnds<std::uint32_t>(x, y, n);
    if (n < 4) return n == 0 || (x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1]);
    return a == b;
}

}  // namespace orv
