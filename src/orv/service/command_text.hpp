#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "orv/pysem/value.hpp"

namespace orv {

// One instrument command line, built from its word and arguments: "WORD a,b,c". Numbers are
// formatted here, as Python's str() gives them, so every driver sends the same text for the
// same value. A text argument that holds CR, LF or the argument separator is refused with
// ValueError before anything is sent: it would end the line early or shift the fields after
// it, and let text from outside run as a command of its own.
class CommandText {
public:
    explicit CommandText(std::string word, char separator = ',');

    CommandText& arg(std::int64_t number);
    CommandText& arg(double number);
    // Any other integer type; a bool or a character would be a mistake at the call site.
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> &&
             !std::is_same_v<I, char>) CommandText& arg(I number) {
        return arg(static_cast<std::int64_t>(number));
    }
    CommandText& text(std::string_view text);
    // An int, float or bool (as 1/0) formatted as a number, a str checked as text; TypeError
    // for anything else.
    CommandText& value(const Value& value);
    // A number formatted by a Python %-format ("%.1f", "%d"), then added as an argument.
    CommandText& formatted(std::string_view format, const Value& number);

    // Room for a line of `length` characters, so a long line grows once.
    void reserve(std::size_t length);

    const std::string& str() const { return line_; }

private:
    CommandText& append(std::string_view piece);

    std::string line_;
    char separator_;
    bool hasArgs_ = false;
};

}  // namespace orv
