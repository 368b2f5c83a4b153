#include "orv/json/json_scan.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "orv/pysem/pytext.hpp"
#include "orv/text/unicode.hpp"

// Follows the C scanner of CPython's json module (Modules/_json.c) step by step, because the
// positions in its messages depend on the order of its checks.
namespace orv::json::scan {

namespace {

struct Failure {
    const char* message;
    std::size_t pos;
};

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

class Scanner {
public:
    explicit Scanner(std::string_view doc) : s_(doc) {}

    std::vector<Rewrite> document() {
        std::size_t i = skipWs(0);
        i = value(i, 0);
        i = skipWs(i);
        if (i != s_.size()) throw Failure{"Extra data", i};
        return std::move(rewrites_);
    }

private:
    std::size_t skipWs(std::size_t i) const {
        while (i < s_.size() && isWhitespace(s_[i])) ++i;
        return i;
    }

    bool startsWith(std::size_t i, std::string_view word) const {
        return s_.substr(i, word.size()) == word;
    }

    // scan_once_unicode: returns the offset after the value.
    std::size_t value(std::size_t i, int depth) {
        if (i >= s_.size()) throw Failure{"Expecting value", i};
        switch (s_[i]) {
            case '"':
                return string(i);
            case '{':
                enter(depth, " while decoding a JSON object from a unicode string");
                return object(i, depth + 1);
            case '[':
                enter(depth, " while decoding a JSON array from a unicode string");
                return array(i, depth + 1);
            default:
                break;
        }
        for (std::string_view word : {"null", "true", "false"}) {
            if (startsWith(i, word)) return i + word.size();
        }
        if (startsWith(i, "NaN")) return rewrite(i, 3, Rewrite::Kind::NaN);
        if (startsWith(i, "Infinity")) return rewrite(i, 8, Rewrite::Kind::Infinity);
        if (startsWith(i, "-Infinity")) return rewrite(i, 9, Rewrite::Kind::NegInfinity);
        return number(i);
    }

    // A container opened inside `depth` others, counted as CPython's decoder counts it.
    void enter(int depth, const char* where) const {
        if (depth > deepest_) {
            throw pysem::RecursionError(std::string("maximum recursion depth exceeded") + where);
        }
        pysem::requireStackRoom(where);
    }

    std::size_t rewrite(std::size_t i, std::size_t len, Rewrite::Kind kind) {
        rewrites_.push_back({i, len, kind});
        return i + len;
    }

    std::size_t digits(std::size_t i) const {
        while (i < s_.size() && isDigit(s_[i])) ++i;
        return i;
    }

    // _match_number_unicode; a number beyond the double range reads as an infinity there,
    // unless it is an integer, which Python reads exactly at any size.
    std::size_t number(std::size_t start) {
        std::size_t i = start;
        if (i < s_.size() && s_[i] == '-') ++i;
        if (i >= s_.size() || !isDigit(s_[i])) throw Failure{"Expecting value", start};
        const std::size_t firstDigit = i;
        i = s_[i] == '0' ? i + 1 : digits(i);
        const std::size_t integerEnd = i;
        if (i + 1 < s_.size() && s_[i] == '.' && isDigit(s_[i + 1])) i = digits(i + 1);
        if (i + 1 < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
            std::size_t j = i + 1;
            if (j < s_.size() && (s_[j] == '-' || s_[j] == '+')) ++j;
            const std::size_t end = digits(j);
            if (end > j) i = end;
        }
        const std::string_view text = s_.substr(start, i - start);
        if (!std::isinf(pysem::parseFloat(text))) return i;
        if (i == integerEnd) {
            rewrite(firstDigit, i - firstDigit, Rewrite::Kind::Integer);
        } else {
            rewrite(start, i - start,
                    s_[start] == '-' ? Rewrite::Kind::NegInfinity : Rewrite::Kind::Infinity);
        }
        return i;
    }

    std::size_t object(std::size_t open, int depth) {
        std::size_t i = skipWs(open + 1);
        if (i < s_.size() && s_[i] == '}') return i + 1;
        for (;;) {
            if (i >= s_.size() || s_[i] != '"') {
                throw Failure{"Expecting property name enclosed in double quotes", i};
            }
            i = skipWs(string(i));
            if (i >= s_.size() || s_[i] != ':') throw Failure{"Expecting ':' delimiter", i};
            i = skipWs(value(skipWs(i + 1), depth));
            if (i < s_.size() && s_[i] == '}') return i + 1;
            if (i >= s_.size() || s_[i] != ',') throw Failure{"Expecting ',' delimiter", i};
            i = skipWs(i + 1);
        }
    }

    std::size_t array(std::size_t open, int depth) {
        std::size_t i = skipWs(open + 1);
        if (i < s_.size() && s_[i] == ']') return i + 1;
        for (;;) {
            i = skipWs(value(i, depth));
            if (i < s_.size() && s_[i] == ']') return i + 1;
            if (i >= s_.size() || s_[i] != ',') throw Failure{"Expecting ',' delimiter", i};
            i = skipWs(i + 1);
        }
    }

    // scanstring_unicode in strict mode; `quote` is the opening quote.
    std::size_t string(std::size_t quote) {
        std::size_t i = quote + 1;
        for (;;) {
            while (i < s_.size() && s_[i] != '"' && s_[i] != '\\') {
                if (static_cast<unsigned char>(s_[i]) < 0x20) {
                    throw Failure{"Invalid control character at", i};
                }
                i = unicode::surrogateAt(s_, i) ? rewrite(i, 3, Rewrite::Kind::RawSurrogate)
                                                : i + 1;
            }
            if (i >= s_.size()) throw Failure{"Unterminated string starting at", quote};
            if (s_[i] == '"') return i + 1;
            if (i + 1 >= s_.size()) throw Failure{"Unterminated string starting at", quote};
            i = s_[i + 1] == 'u' ? unicodeEscape(i + 1) : simpleEscape(i);
        }
    }

    std::size_t simpleEscape(std::size_t backslash) const {
        if (std::string_view("\"\\/bfnrt").find(s_[backslash + 1]) == std::string_view::npos) {
            throw Failure{"Invalid \\escape", backslash};
        }
        return backslash + 2;
    }

    // The four hex digits after the 'u' at u; CPython wants a character after them too.
    unsigned hex4(std::size_t u) const {
        if (u + 5 >= s_.size()) throw Failure{"Invalid \\uXXXX escape", u};
        unsigned value = 0;
        auto [ptr, ec] = std::from_chars(s_.data() + u + 1, s_.data() + u + 5, value, 16);
        if (ptr != s_.data() + u + 5) {
            throw Failure{"Invalid \\uXXXX escape", u};
        }
        return value;
    }

    // A high surrogate joins a following low one; anything else that is a surrogate stays
    // alone, which CPython allows and UTF-8 cannot carry.
    std::size_t unicodeEscape(std::size_t u) {
        const unsigned c = hex4(u);
        std::size_t end = u + 5;
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && end + 6 < s_.size() && s_[end] == '\\' && s_[end + 1] == 'u') {
            const unsigned low = hex4(end + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) return end + 6;
        }
        if (c >= 0xD800 && c <= 0xDFFF) rewrite(u - 1, 6, Rewrite::Kind::LoneSurrogate);
        return end;
    }

    std::string_view s_;
    const int deepest_ = pysem::deepestValue();
    std::vector<Rewrite> rewrites_;
};

}  // namespace

Verdict pythonVerdict(std::string_view doc) {
    Verdict v;
    try {
        v.rewrites = Scanner(doc).document();
    } catch (const Failure& f) {
        v.error = f.message;
        v.pos = f.pos;
    }
    return v;
}

}  // namespace orv::json::scan
