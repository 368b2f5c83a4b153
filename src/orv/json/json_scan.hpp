#pragma once

#include <array>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orv/pysem/pytext.hpp"
#include "orv/text/unicode.hpp"

// The scanner behind json.loads (CPython's Modules/_json.c, step by step, because the
// positions in its messages depend on the order of its checks). It hands each value to a
// builder as it reads it, so one grammar serves every kind of result: the core's own values,
// or a host's objects made directly, with no tree of the core's in between. It looks at
// nothing but the document: not the C locale, and not a NUL, which is a character like any
// other (refused where json.loads refuses it).
//
// A document is either UTF-8 (char) or a host's text in its own storage, one code point per
// unit of 1, 2 or 4 bytes (std::uint8_t, std::uint16_t, std::uint32_t), read in place as
// json.loads reads a str: nothing is re-encoded, and each string is handed over as a span of
// the document's units.
//
// A builder gives:
//   Node                      what a value becomes
//   Object, Array             a container being filled
//   level(depth, where)       held while a container inside `depth` others is read; refuses
//                             one nested too deep with the host's RecursionError
//   none(), boolean(b), floating(d), integer(i), bigInteger(text), text(t), with t a Text
//                             for a UTF-8 document, a CodePoints<Unit> (or, for a string
//                             that held escapes, CodePoints<std::uint32_t>) for any other
//   key(t)                    an object's key, as the builder keeps keys (a Node, or its own)
//   object(), add(Object&, key, Node value), done(Object&)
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

// A string read from a document of code points: a view of the document's units, or of the
// scanner's buffer, valid until the next string is read.
template <class Unit>
struct CodePoints {
    std::span<const Unit> units;
};

// How a document of `Unit`s is viewed: UTF-8 as text, code points as a span.
template <class Unit>
using DocumentView =
    std::conditional_t<std::is_same_v<Unit, char>, std::string_view, std::span<const Unit>>;

// Thrown when a read runs past its deadline (see ReadLimits).
struct Overdue {};

// How a document is taken. A str given as it is refuses a leading U+FEFF as json.loads(str)
// does; text decoded from bytes reads it as any other character. A read with a deadline checks
// the clock every few thousand values and stops, throwing Overdue, once what it has built could
// no longer be released by then (releasing takes at most half the time building took).
struct ReadLimits {
    bool refuseBom = true;
    std::optional<std::chrono::steady_clock::time_point> deadline;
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

// Values read between two looks at the clock: a look costs some 20 ns, a value some 50.
inline constexpr int kValuesPerClockCheck = 4096;

inline constexpr const char* kInObject = " while decoding a JSON object from a unicode string";
inline constexpr const char* kInArray = " while decoding a JSON array from a unicode string";

}  // namespace detail

template <class Builder, class Unit = char>
class Scanner {
    using Node = typename Builder::Node;
    using View = DocumentView<Unit>;
    static constexpr bool kUtf8 = std::is_same_v<Unit, char>;
    using Clock = std::chrono::steady_clock;

public:
    Scanner(View doc, Builder& builder, std::optional<Clock::time_point> deadline)
        : s_(doc), b_(builder), deadline_(deadline) {}

    // The value of the whole document. Throws Refusal, and what the builder throws.
    Node document() {
        std::size_t i = skipWs(0);
        Node v = value(i, 0);
        i = skipWs(i);
        if (i != s_.size()) throw Refusal{"Extra data", i};
        return v;
    }

private:
    // The unit at i as a code (a byte, for UTF-8).
    std::uint32_t at(std::size_t i) const {
        if constexpr (kUtf8) {
            return static_cast<unsigned char>(s_[i]);
        } else {
            return s_[i];
        }
    }

    bool is(std::size_t i, char c) const { return at(i) == static_cast<unsigned char>(c); }

    std::size_t skipWs(std::size_t i) const {
        while (i < s_.size() && at(i) < 0x80 && detail::isWhitespace(static_cast<char>(at(i)))) {
            ++i;
        }
        return i;
    }

    bool word(std::size_t& i, std::string_view w) const {
        if (s_.size() - i < w.size()) return false;
        for (std::size_t k = 0; k < w.size(); ++k) {
            if (!is(i + k, w[k])) return false;
        }
        i += w.size();
        return true;
    }

    bool isDigitAt(std::size_t i) const { return at(i) >= '0' && at(i) <= '9'; }

    void checkDeadline() {
        if (--untilClockCheck_ > 0) return;
        untilClockCheck_ = detail::kValuesPerClockCheck;
        if (!deadline_) return;
        const Clock::time_point now = Clock::now();
        if (!started_) started_ = now;
        if (now + (now - *started_) / 2 >= *deadline_) throw Overdue{};
    }

    // scan_once_unicode: the value at i; i moves past it.
    Node value(std::size_t& i, int depth) {
        checkDeadline();
        if (i >= s_.size()) throw Refusal{"Expecting value", i};
        switch (at(i) < 0x80 ? static_cast<char>(at(i)) : '\0') {
            case '"':
                return string(i, [this](auto t) { return b_.text(t); });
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
        while (i < s_.size() && isDigitAt(i)) ++i;
        return i;
    }

    // The number's text: its own bytes in UTF-8, its ASCII copy otherwise.
    std::string_view numberText(std::size_t start, std::size_t end) {
        if constexpr (kUtf8) {
            return s_.substr(start, end - start);
        } else {
            numberText_.clear();
            for (std::size_t k = start; k < end; ++k) numberText_ += static_cast<char>(at(k));
            return numberText_;
        }
    }

    // _match_number_unicode: an integer is read exactly at any size (int() of its text), any
    // other number as float() reads it.
    Node number(std::size_t& i) {
        const std::size_t start = i;
        std::size_t j = i;
        if (j < s_.size() && is(j, '-')) ++j;
        if (j >= s_.size() || !isDigitAt(j)) throw Refusal{"Expecting value", start};
        j = is(j, '0') ? j + 1 : digits(j);
        bool isFloat = false;
        if (j + 1 < s_.size() && is(j, '.') && isDigitAt(j + 1)) {
            j = digits(j + 1);
            isFloat = true;
        }
        if (j + 1 < s_.size() && (is(j, 'e') || is(j, 'E'))) {
            std::size_t k = j + 1;
            if (k < s_.size() && (is(k, '-') || is(k, '+'))) ++k;
            const std::size_t end = digits(k);
            if (end > k) {
                j = end;
                isFloat = true;
            }
        }
        i = j;
        const std::string_view text = numberText(start, j);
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
        if (i < s_.size() && is(i, '}')) {
            open = i + 1;
            return b_.done(d);
        }
        for (;;) {
            if (i >= s_.size() || !is(i, '"')) {
                throw Refusal{"Expecting property name enclosed in double quotes", i};
            }
            auto key = string(i, [this](auto t) { return b_.key(t); });
            i = skipWs(i);
            if (i >= s_.size() || !is(i, ':')) throw Refusal{"Expecting ':' delimiter", i};
            i = skipWs(i + 1);
            Node item = value(i, depth);
            b_.add(d, std::move(key), std::move(item));
            i = skipWs(i);
            if (i < s_.size() && is(i, '}')) {
                open = i + 1;
                return b_.done(d);
            }
            if (i >= s_.size() || !is(i, ',')) throw Refusal{"Expecting ',' delimiter", i};
            i = skipWs(i + 1);
        }
    }

    // _parse_array_unicode; `open` is the bracket.
    Node array(std::size_t& open, int depth) {
        std::size_t i = skipWs(open + 1);
        auto items = b_.array();
        if (i < s_.size() && is(i, ']')) {
            open = i + 1;
            return b_.done(items);
        }
        for (;;) {
            b_.add(items, value(i, depth));
            i = skipWs(i);
            if (i < s_.size() && is(i, ']')) {
                open = i + 1;
                return b_.done(items);
            }
            if (i >= s_.size() || !is(i, ',')) throw Refusal{"Expecting ',' delimiter", i};
            i = skipWs(i + 1);
        }
    }

    // scanstring_unicode in strict mode; `quote` is the opening quote and moves past the
    // closing one. The string goes to `make`: a string without escapes as a view of the
    // document, one with them as written out in the scanner's buffer.
    template <class Make>
    auto string(std::size_t& quote, Make make) {
        if constexpr (kUtf8) {
            return make(utf8String(quote));
        } else {
            return codePointString(quote, make);
        }
    }

    Text utf8String(std::size_t& quote) {
        std::size_t i = quote + 1;
        std::size_t run = i;
        bool ascii = true;
        bool escaped = false;
        for (;;) {
            while (i < s_.size() && !detail::kStringStop[at(i)]) ++i;
            if (i >= s_.size()) throw Refusal{"Unterminated string starting at", quote};
            const std::uint32_t c = at(i);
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
            i = escape(quote, i, [this, &ascii](char32_t cp) {
                ascii = ascii && cp < 0x80;
                unicode::appendUtf8(buffer_, cp);
            });
            run = i;
        }
    }

    // The same for a document of code points, where every unit is a character: only the
    // quote, the backslash and control characters stop a run.
    template <class Make>
    auto codePointString(std::size_t& quote, Make make) {
        std::size_t i = quote + 1;
        std::size_t run = i;
        bool escaped = false;
        for (;;) {
            i = runEnd(i);
            if (i >= s_.size()) throw Refusal{"Unterminated string starting at", quote};
            if (at(i) < 0x20) throw Refusal{"Invalid control character at", i};
            const View tail = s_.subspan(run, i - run);
            if (is(i, '"')) {
                quote = i + 1;
                if (!escaped) return make(CodePoints<Unit>{tail});
                wide_.insert(wide_.end(), tail.begin(), tail.end());
                return make(CodePoints<std::uint32_t>{wide_});
            }
            if (!escaped) wide_.clear();
            escaped = true;
            wide_.insert(wide_.end(), tail.begin(), tail.end());
            i = escape(quote, i, [this](char32_t cp) { wide_.push_back(cp); });
            run = i;
        }
    }

    // Where the run of plain characters from i ends, for a document of code points.
    std::size_t runEnd(std::size_t i) const {
        const Unit* units = s_.data();
        const std::size_t size = s_.size();
        for (; i < size; ++i) {
            const std::uint32_t c = units[i];
            if (c == '"' || c == '\\' || c < 0x20) break;
        }
        return i;
    }

    // The escape whose backslash is at i, its character handed to `put`; where it ends.
    template <class Put>
    std::size_t escape(std::size_t quote, std::size_t backslash, Put put) {
        if (backslash + 1 >= s_.size()) throw Refusal{"Unterminated string starting at", quote};
        if (is(backslash + 1, 'u')) return unicodeEscape(backslash + 1, put);
        static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
        const std::uint32_t c = at(backslash + 1);
        const std::size_t found = c < 0x80 ? kFrom.find(static_cast<char>(c)) : kFrom.npos;
        if (found == std::string_view::npos) throw Refusal{"Invalid \\escape", backslash};
        put(static_cast<char32_t>(kTo[found]));
        return backslash + 2;
    }

    // Past the non-ASCII character at i; one byte read alone is no UTF-8.
    std::size_t afterCharacter(std::size_t i) const {
        std::size_t end = i;
        unicode::next(s_, end);
        if (end - i == 1) throw Refusal{"Invalid UTF-8 byte", i};
        return end;
    }

    // The four hex digits after the 'u' at u; CPython wants a character after them too.
    unsigned hex4(std::size_t u) const {
        if (u + 5 >= s_.size()) throw Refusal{"Invalid \\uXXXX escape", u};
        unsigned unit = 0;
        if constexpr (kUtf8) {
            const auto [ptr, ec] = std::from_chars(s_.data() + u + 1, s_.data() + u + 5, unit, 16);
            if (ec != std::errc() || ptr != s_.data() + u + 5) {
                throw Refusal{"Invalid \\uXXXX escape", u};
            }
            return unit;
        }
        for (std::size_t k = u + 1; k < u + 5; ++k) {
            const std::uint32_t c = at(k);
            const int digit = c >= '0' && c <= '9'   ? static_cast<int>(c - '0')
                              : c >= 'a' && c <= 'f' ? static_cast<int>(c - 'a' + 10)
                              : c >= 'A' && c <= 'F' ? static_cast<int>(c - 'A' + 10)
                                                     : -1;
            if (digit < 0) throw Refusal{"Invalid \\uXXXX escape", u};
            unit = unit * 16 + static_cast<unsigned>(digit);
        }
        return unit;
    }

    // A high surrogate joins a following low one; any other surrogate stays alone (in UTF-8
    // in the 3-byte form the core holds a str's surrogates in).
    template <class Put>
    std::size_t unicodeEscape(std::size_t u, Put put) {
        char32_t c = hex4(u);
        std::size_t end = u + 5;
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && end + 6 < s_.size() && is(end, '\\') && is(end + 1, 'u')) {
            const char32_t low = hex4(end + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                end += 6;
            }
        }
        put(c);
        return end;
    }

    View s_;
    Builder& b_;
    std::string buffer_;               // a UTF-8 string's escapes written out
    std::vector<std::uint32_t> wide_;  // the same for a document of code points
    std::string numberText_;           // a number of a document of code points, in ASCII
    std::optional<Clock::time_point> deadline_;
    std::optional<Clock::time_point> started_;
    int untilClockCheck_ = detail::kValuesPerClockCheck;
};

// json.loads's refusals around a scan: a BOM first, then any stray byte of the document
// before what the scan found (Python decodes the whole text before it reads any of it).
// Throws JsonDecodeError with CPython's message and character offset.
void refuseBom(std::string_view doc);
void refuseStrayByte(std::string_view doc);
[[noreturn]] void refuse(std::string_view doc, const Refusal& r);
// The same for a document of code points, whose offsets are its characters'.
[[noreturn]] void refuse(std::span<const std::uint8_t> doc, const Refusal& r);
[[noreturn]] void refuse(std::span<const std::uint16_t> doc, const Refusal& r);
[[noreturn]] void refuse(std::span<const std::uint32_t> doc, const Refusal& r);

// json.loads(doc) through `builder`, for a document of `Unit`s.
template <class Unit, class Builder>
typename Builder::Node readAs(DocumentView<Unit> doc, Builder& builder, const ReadLimits& limits) {
    if (limits.refuseBom && !doc.empty()) {
        if constexpr (std::is_same_v<Unit, char>) {
            refuseBom(doc);
        } else if (doc.front() == 0xFEFF) {
            refuse(doc, Refusal{"Unexpected UTF-8 BOM (decode using utf-8-sig)", 0});
        }
    }
    try {
        return Scanner<Builder, Unit>(doc, builder, limits.deadline).document();
    } catch (const Refusal& r) {
        refuse(doc, r);
    } catch (...) {
        if constexpr (std::is_same_v<Unit, char>) refuseStrayByte(doc);
        throw;
    }
}

template <class Builder>
typename Builder::Node read(std::string_view doc, Builder& builder, const ReadLimits& limits = {}) {
    return readAs<char>(doc, builder, limits);
}

}  // namespace orv::json::scan
