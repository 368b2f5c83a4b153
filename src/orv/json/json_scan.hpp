#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "orv/pysem/pytext.hpp"
#include "orv/text/unicode.hpp"

// The scanner behind json.loads (CPython's Modules/_json.c, step by step, because the
// positions in its messages depend on the order of its checks). It hands each value to a
// builder as it reads it, so one grammar serves every kind of result: the core's own values,
// or a host's objects made directly, with no tree of the core's in between. It looks at
// nothing but the document: not the C locale, and not a NUL, which is a character like any
// other (refused where json.loads refuses it).
//
// A builder gives:
//   Node                      what a value becomes
//   Object, Array             a container being filled
//   level(depth, where)       held while a container inside `depth` others is read; refuses
//                             one nested too deep with the host's RecursionError
//   none(), boolean(b), floating(d), integer(i), bigInteger(text), text(t), key(t)
//   object(), add(Object&, Node key, Node value), done(Object&)
//   array(), add(Array&, Node), done(Array&)
// A repeated key is handed over again; the builder keeps its first place and last value, as a
// dict does.
namespace orv::json::scan {

// CPython's refusal of a document: its message and the byte offset the message refers to. A
// string holding a byte that is no UTF-8 even with surrogates passed is refused as "Invalid
// UTF-8 byte" at that byte.
struct Refusal {
    const char* message;
    std::size_t pos;
};

// A string as read: its UTF-8 (lone surrogates in their 3-byte form), which stays valid until
// the next string is read, and whether it is all ASCII.
struct Text {
    std::string_view utf8;
    bool ascii;
};

namespace detail {

inline bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes a string's plain run stops at: its end, an escape, a control character (NUL
// included), and the lead of a non-ASCII character, whose UTF-8 is checked.
inline constexpr std::array<bool, 256> kStringStop = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    for (int c = 0x80; c < 0x100; ++c) t[c] = true;
    t['"'] = t['\\'] = true;
    return t;
}();

// An integer of up to 18 digits fits int64 whatever its digits.
inline constexpr std::size_t kSureInt64Digits = 18;

inline constexpr const char* kInObject = " while decoding a JSON object from a unicode string";
inline constexpr const char* kInArray = " while decoding a JSON array from a unicode string";

}  // namespace detail

template <class Builder>
class Scanner {
    using Node = typename Builder::Node;

public:
    Scanner(std::string_view doc, Builder& builder) : s_(doc), b_(builder) {}

    // The value of the whole document. Throws Refusal, and what the builder throws.
    Node document() {
        std::size_t i = skipWs(0);
        Node v = value(i, 0);
        i = skipWs(i);
        if (i != s_.size()) throw Refusal{"Extra data", i};
        return v;
    }

private:
    std::size_t skipWs(std::size_t i) const {
        while (i < s_.size() && detail::isWhitespace(s_[i])) ++i;
        return i;
    }

    bool word(std::size_t& i, std::string_view w) const {
        if (s_.substr(i, w.size()) != w) return false;
        i += w.size();
        return true;
    }

    // scan_once_unicode: the value at i; i moves past it.
    Node value(std::size_t& i, int depth) {
        if (i >= s_.size()) throw Refusal{"Expecting value", i};
        switch (s_[i]) {
            case '"':
                return b_.text(string(i));
            case '{': {
                [[maybe_unused]] const auto level = b_.level(depth, detail::kInObject);
                return object(i, depth + 1);
            }
            case '[': {
                [[maybe_unused]] const auto level = b_.level(depth, detail::kInArray);
                return array(i, depth + 1);
            }
            case 'n':
                if (word(i, "null")) return b_.none();
                break;
            case 't':
                if (word(i, "true")) return b_.boolean(true);
                break;
            case 'f':
                if (word(i, "false")) return b_.boolean(false);
                break;
            case 'N':
                if (word(i, "NaN")) return b_.floating(std::numeric_limits<double>::quiet_NaN());
                break;
            case 'I':
                if (word(i, "Infinity"))
                    return b_.floating(std::numeric_limits<double>::infinity());
                break;
            case '-':
                if (word(i, "-Infinity")) {
                    return b_.floating(-std::numeric_limits<double>::infinity());
                }
                return number(i);
            default:
                return number(i);
        }
        throw Refusal{"Expecting value", i};
    }

    std::size_t digits(std::size_t i) const {
        while (i < s_.size() && detail::isDigit(s_[i])) ++i;
        return i;
    }

    // _match_number_unicode: an integer is read exactly at any size (int() of its text), any
    // other number as float() reads it.
    Node number(std::size_t& i) {
        const std::size_t start = i;
        std::size_t j = i;
        if (j < s_.size() && s_[j] == '-') ++j;
        if (j >= s_.size() || !detail::isDigit(s_[j])) throw Refusal{"Expecting value", start};
        j = s_[j] == '0' ? j + 1 : digits(j);
        bool isFloat = false;
        if (j + 1 < s_.size() && s_[j] == '.' && detail::isDigit(s_[j + 1])) {
            j = digits(j + 1);
            isFloat = true;
        }
        if (j + 1 < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
            std::size_t k = j + 1;
            if (k < s_.size() && (s_[k] == '-' || s_[k] == '+')) ++k;
            const std::size_t end = digits(k);
            if (end > k) {
                j = end;
                isFloat = true;
            }
        }
        i = j;
        const std::string_view text = s_.substr(start, j - start);
        if (isFloat) return b_.floating(pysem::decimalLiteralValue(text));
        const bool negative = text.front() == '-';
        if (text.size() - negative > detail::kSureInt64Digits) return b_.bigInteger(text);
        std::int64_t magnitude = 0;
        std::from_chars(text.data() + negative, text.data() + text.size(), magnitude);
        return b_.integer(negative ? -magnitude : magnitude);
    }

    // _parse_object_unicode; `open` is the brace.
    Node object(std::size_t& open, int depth) {
        std::size_t i = skipWs(open + 1);
        auto d = b_.object();
        if (i < s_.size() && s_[i] == '}') {
            open = i + 1;
            return b_.done(d);
        }
        for (;;) {
            if (i >= s_.size() || s_[i] != '"') {
                throw Refusal{"Expecting property name enclosed in double quotes", i};
            }
            Node key = b_.key(string(i));
            i = skipWs(i);
            if (i >= s_.size() || s_[i] != ':') throw Refusal{"Expecting ':' delimiter", i};
            i = skipWs(i + 1);
            Node item = value(i, depth);
            b_.add(d, std::move(key), std::move(item));
            i = skipWs(i);
            if (i < s_.size() && s_[i] == '}') {
                open = i + 1;
                return b_.done(d);
            }
            if (i >= s_.size() || s_[i] != ',') throw Refusal{"Expecting ',' delimiter", i};
            i = skipWs(i + 1);
        }
    }

    // _parse_array_unicode; `open` is the bracket.
    Node array(std::size_t& open, int depth) {
        std::size_t i = skipWs(open + 1);
        auto items = b_.array();
        if (i < s_.size() && s_[i] == ']') {
            open = i + 1;
            return b_.done(items);
        }
        for (;;) {
            b_.add(items, value(i, depth));
            i = skipWs(i);
            if (i < s_.size() && s_[i] == ']') {
                open = i + 1;
                return b_.done(items);
            }
            if (i >= s_.size() || s_[i] != ',') throw Refusal{"Expecting ',' delimiter", i};
            i = skipWs(i + 1);
        }
    }

    // scanstring_unicode in strict mode; `quote` is the opening quote and moves past the
    // closing one. A string without escapes is a view of the document; one with them is
    // written out in the scanner's buffer.
    Text string(std::size_t& quote) {
        std::size_t i = quote + 1;
        std::size_t run = i;
        bool ascii = true;
        bool escaped = false;
        for (;;) {
            while (i < s_.size() && !detail::kStringStop[static_cast<unsigned char>(s_[i])]) ++i;
            if (i >= s_.size()) throw Refusal{"Unterminated string starting at", quote};
            const auto c = static_cast<unsigned char>(s_[i]);
            if (c >= 0x80) {
                i = afterCharacter(i);
                ascii = false;
                continue;
            }
            if (c < 0x20) throw Refusal{"Invalid control character at", i};
            if (c == '"') {
                const std::string_view tail = s_.substr(run, i - run);
                quote = i + 1;
                if (!escaped) return {tail, ascii};
                buffer_.append(tail);
                return {buffer_, ascii};
            }
            if (!escaped) buffer_.clear();
            escaped = true;
            buffer_.append(s_.substr(run, i - run));
            if (i + 1 >= s_.size()) throw Refusal{"Unterminated string starting at", quote};
            i = s_[i + 1] == 'u' ? unicodeEscape(i + 1, ascii) : simpleEscape(i);
            run = i;
        }
    }

    // Past the non-ASCII character at i; one byte read alone is no UTF-8.
    std::size_t afterCharacter(std::size_t i) const {
        std::size_t end = i;
        unicode::next(s_, end);
        if (end - i == 1) throw Refusal{"Invalid UTF-8 byte", i};
        return end;
    }

    std::size_t simpleEscape(std::size_t backslash) {
        static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
        const std::size_t at = kFrom.find(s_[backslash + 1]);
        if (at == std::string_view::npos) throw Refusal{"Invalid \\escape", backslash};
        buffer_ += kTo[at];
        return backslash + 2;
    }

    // The four hex digits after the 'u' at u; CPython wants a character after them too.
    unsigned hex4(std::size_t u) const {
        if (u + 5 >= s_.size()) throw Refusal{"Invalid \\uXXXX escape", u};
        unsigned unit = 0;
        const auto [ptr, ec] = std::from_chars(s_.data() + u + 1, s_.data() + u + 5, unit, 16);
        if (ec != std::errc() || ptr != s_.data() + u + 5) {
            throw Refusal{"Invalid \\uXXXX escape", u};
        }
        return unit;
    }

    // A high surrogate joins a following low one; any other surrogate stays alone, kept in
    // the 3-byte form the core holds a str's surrogates in.
    std::size_t unicodeEscape(std::size_t u, bool& ascii) {
        char32_t c = hex4(u);
        std::size_t end = u + 5;
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && end + 6 < s_.size() && s_[end] == '\\' && s_[end + 1] == 'u') {
            const char32_t low = hex4(end + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                end += 6;
            }
        }
        if (c >= 0x80) ascii = false;
        unicode::appendUtf8(buffer_, c);
        return end;
    }

    std::string_view s_;
    Builder& b_;
    std::string buffer_;
};

// json.loads's refusals around a scan: a BOM first, then any stray byte of the document
// before what the scan found (Python decodes the whole text before it reads any of it).
// Throws JsonDecodeError with CPython's message and character offset.
void refuseBom(std::string_view doc);
void refuseStrayByte(std::string_view doc);
[[noreturn]] void refuse(std::string_view doc, const Refusal& r);

// json.loads(doc) through `builder`.
template <class Builder>
typename Builder::Node read(std::string_view doc, Builder& builder) {
    refuseBom(doc);
    try {
        return Scanner<Builder>(doc, builder).document();
    } catch (const Refusal& r) {
        refuse(doc, r);
    } catch (...) {
        refuseStrayByte(doc);
        throw;
    }
}

}  // namespace orv::json::scan
