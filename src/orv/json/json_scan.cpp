#include "orv/json/json_scan.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <string>

#include "orv/pysem/nesting.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/text/unicode.hpp"

namespace orv::json::scan {

namespace {

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes a string's plain run stops at: its end, an escape, a control character (NUL
// included), and the lead of a non-ASCII character, whose UTF-8 is checked.
constexpr std::array<bool, 256> kStringStop = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    for (int c = 0x80; c < 0x100; ++c) t[c] = true;
    t['"'] = t['\\'] = true;
    return t;
}();

// An integer of up to 18 digits fits int64 whatever its digits.
constexpr std::size_t kSureInt64Digits = 18;

class Scanner {
public:
    explicit Scanner(std::string_view doc) : s_(doc) {}

    Value document() {
        std::size_t i = skipWs(0);
        Value v = value(i, 0);
        i = skipWs(i);
        if (i != s_.size()) throw Refusal{"Extra data", i};
        return v;
    }

private:
    std::size_t skipWs(std::size_t i) const {
        while (i < s_.size() && isWhitespace(s_[i])) ++i;
        return i;
    }

    bool startsWith(std::size_t i, std::string_view word) const {
        return s_.substr(i, word.size()) == word;
    }

    // scan_once_unicode: the value at i; i moves past it.
    Value value(std::size_t& i, int depth) {
        if (i >= s_.size()) throw Refusal{"Expecting value", i};
        switch (s_[i]) {
            case '"':
                return Value(string(i));
            case '{':
                enter(depth, " while decoding a JSON object from a unicode string");
                return object(i, depth + 1);
            case '[':
                enter(depth, " while decoding a JSON array from a unicode string");
                return array(i, depth + 1);
            default:
                break;
        }
        if (word(i, "null")) return Value();
        if (word(i, "true")) return Value(true);
        if (word(i, "false")) return Value(false);
        if (word(i, "NaN")) return Value(std::numeric_limits<double>::quiet_NaN());
        if (word(i, "Infinity")) return Value(std::numeric_limits<double>::infinity());
        if (word(i, "-Infinity")) return Value(-std::numeric_limits<double>::infinity());
        return number(i);
    }

    bool word(std::size_t& i, std::string_view w) const {
        if (!startsWith(i, w)) return false;
        i += w.size();
        return true;
    }

    // A container opened inside `depth` others, counted as CPython's decoder counts it.
    void enter(int depth, const char* where) const {
        if (depth > deepest_) {
            throw pysem::RecursionError(std::string("maximum recursion depth exceeded") + where);
        }
        pysem::requireStackRoom(where);
    }

    std::size_t digits(std::size_t i) const {
        while (i < s_.size() && isDigit(s_[i])) ++i;
        return i;
    }

    // _match_number_unicode: an integer is read exactly at any size (int() of its text), any
    // other number as float() reads it.
    Value number(std::size_t& i) {
        const std::size_t start = i;
        std::size_t j = i;
        if (j < s_.size() && s_[j] == '-') ++j;
        if (j >= s_.size() || !isDigit(s_[j])) throw Refusal{"Expecting value", start};
        j = s_[j] == '0' ? j + 1 : digits(j);
        bool isFloat = false;
        if (j + 1 < s_.size() && s_[j] == '.' && isDigit(s_[j + 1])) {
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
        if (isFloat) return Value(pysem::decimalLiteralValue(text));
        const bool negative = text.front() == '-';
        if (text.size() - negative > kSureInt64Digits) return Value::integer(pysem::intText(text));
        std::int64_t magnitude = 0;
        std::from_chars(text.data() + negative, text.data() + text.size(), magnitude);
        return Value(negative ? -magnitude : magnitude);
    }

    // _parse_object_unicode; `open` is the brace. A repeated key keeps its first place and
    // takes the last value, as a dict does.
    Value object(std::size_t& open, int depth) {
        std::size_t i = skipWs(open + 1);
        Dict d;
        if (i < s_.size() && s_[i] == '}') {
            open = i + 1;
            return Value(std::move(d));
        }
        for (;;) {
            if (i >= s_.size() || s_[i] != '"') {
                throw Refusal{"Expecting property name enclosed in double quotes", i};
            }
            Value key(string(i));
            i = skipWs(i);
            if (i >= s_.size() || s_[i] != ':') throw Refusal{"Expecting ':' delimiter", i};
            i = skipWs(i + 1);
            Value item = value(i, depth);
            d.set(std::move(key), std::move(item));
            i = skipWs(i);
            if (i < s_.size() && s_[i] == '}') {
                open = i + 1;
                return Value(std::move(d));
            }
            if (i >= s_.size() || s_[i] != ',') throw Refusal{"Expecting ',' delimiter", i};
            i = skipWs(i + 1);
        }
    }

    // _parse_array_unicode; `open` is the bracket.
    Value array(std::size_t& open, int depth) {
        std::size_t i = skipWs(open + 1);
        ValueList items;
        if (i < s_.size() && s_[i] == ']') {
            open = i + 1;
            return Value(std::move(items));
        }
        for (;;) {
            items.push_back(value(i, depth));
            i = skipWs(i);
            if (i < s_.size() && s_[i] == ']') {
                open = i + 1;
                return Value(std::move(items));
            }
            if (i >= s_.size() || s_[i] != ',') throw Refusal{"Expecting ',' delimiter", i};
            i = skipWs(i + 1);
        }
    }

    // scanstring_unicode in strict mode; `quote` is the opening quote and moves past the
    // closing one. A lone surrogate, escaped or written as itself, is kept in the 3-byte form
    // the core holds a str's surrogates in.
    std::string string(std::size_t& quote) {
        std::string out;
        std::size_t i = quote + 1;
        std::size_t run = i;
        for (;;) {
            while (i < s_.size() && !kStringStop[static_cast<unsigned char>(s_[i])]) ++i;
            if (i >= s_.size()) throw Refusal{"Unterminated string starting at", quote};
            const auto c = static_cast<unsigned char>(s_[i]);
            if (c >= 0x80) {
                i = afterCharacter(i);
                continue;
            }
            if (c < 0x20) throw Refusal{"Invalid control character at", i};
            out.append(s_.substr(run, i - run));
            if (c == '"') {
                quote = i + 1;
                return out;
            }
            if (i + 1 >= s_.size()) throw Refusal{"Unterminated string starting at", quote};
            i = s_[i + 1] == 'u' ? unicodeEscape(i + 1, out) : simpleEscape(i, out);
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

    std::size_t simpleEscape(std::size_t backslash, std::string& out) const {
        static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
        const std::size_t at = kFrom.find(s_[backslash + 1]);
        if (at == std::string_view::npos) throw Refusal{"Invalid \\escape", backslash};
        out += kTo[at];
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

    // A high surrogate joins a following low one; any other surrogate stays alone.
    std::size_t unicodeEscape(std::size_t u, std::string& out) const {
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
        unicode::appendUtf8(out, c);
        return end;
    }

    std::string_view s_;
    const int deepest_ = pysem::deepestValue();
};

}  // namespace

Value document(std::string_view doc) { return Scanner(doc).document(); }

}  // namespace orv::json::scan
