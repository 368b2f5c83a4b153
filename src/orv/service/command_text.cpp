/*
 * Builds one command line by adding pieces behind the command word. A space goes before the first
 * argument and the separator before each later one, so word "W" with 1 and 2 gives "W 1,2".
 * value() chooses the formatting from the runtime type, and a refused argument throws before the
 * line is changed.
 */
#include "orv/service/command_text.hpp"

#include <charconv>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv {

CommandText::CommandText(std::string word, char separator)
    : line_(std::move(word)), separator_(separator) {}

CommandText& CommandText::append(std::string_view piece) {
    line_ += hasArgs_ ? separator_ : ' ';
    line_ += piece;
    hasArgs_ = true;
    return *this;
}

CommandText& CommandText::arg(std::int64_t number) {
    // Formatted in place behind its separator: lines of many steps would otherwise build a
    // string per step.
    char piece[24];
    // An int64 needs at most 20 characters with its sign, so 21 of the 24 bytes are used at most
    // and to_chars cannot run out of room.
    piece[0] = hasArgs_ ? separator_ : ' ';
    const auto end = std::to_chars(piece + 1, piece + sizeof piece, number).ptr;
    line_.append(piece, static_cast<std::size_t>(end - piece));
    hasArgs_ = true;
    return *this;
}

void CommandText::reserve(std::size_t length) { line_.reserve(length); }

CommandText& CommandText::arg(double number) { return append(pysem::floatRepr(number)); }

CommandText& CommandText::text(std::string_view text) {
    if (text.find_first_of(std::string("\r\n") + separator_) != std::string_view::npos) {
        throw ValueError("command argument must not contain a line break or '" +
                         std::string(1, separator_) + "': " + pysem::strRepr(text));
    }
    return append(text);
}

CommandText& CommandText::value(const Value& value) {
    if (value.isBool()) return arg(static_cast<std::int64_t>(value.asBool() ? 1 : 0));
    if (value.isBigInt()) return append(value.bigIntDecimal());  // sent whole, as Python's str()
    if (value.isInt()) return arg(value.asInt());
    if (value.isFloat()) return arg(value.asFloat());
    if (value.isStr()) return text(value.asStr());
    throw TypeError("a command argument must be a number or str, not " + value.typeName());
}

CommandText& CommandText::formatted(std::string_view format, const Value& number) {
    if (!number.isInt() && !number.isFloat() && !number.isBool()) {
        throw TypeError("a formatted command argument must be a number, not " + number.typeName());
    }
    // The result skips the check in text(), so the format must not itself contain a line break or
    // the separator. "%.1f" with 3 adds "3.0".
    return append(pysem::percentFormat(format, Value::tuple({number})));
}

}  // namespace orv
