#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "orv/json/json.hpp"

// Whether a document is laid out as json.dumps lays out what it holds, told from its text
// alone in one pass: a table this library saved is read back and written again unchanged, and
// this answers for most of it what a comparison with its dump would, without the walk. It
// answers yes only where it is sure; an exponent, a long float or a \u escape is left to the
// comparison.
namespace orv::json {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digits of a float's text as repr() gives them, when the text is a plain decimal repr()
// would write as it is: positional (1e-4 <= |x| < 1e16), no trailing zero but the one of
// "N.0", and at most 15 significant digits, which read back as the same digits and no fewer.
bool isOwnFloatText(std::string_view whole, std::string_view fraction) {
    if (whole.size() > 16) return false;
    if (fraction == "0")
        return whole.size() <= 15 || whole.find_first_not_of('0', 15) == whole.npos;
    if (fraction.back() == '0') return false;
    if (whole != "0") return whole.size() + fraction.size() <= 15;
    const std::size_t zeros = fraction.find_first_not_of('0');
    return zeros <= 3 && fraction.size() - zeros <= 15;
}

class LayoutCheck {
public:
    LayoutCheck(std::string_view text, std::size_t indent) : s_(text), indent_(indent) {}

    bool document() {
        std::vector<char> open;  // the closing bracket of each container the text is inside
        if (!value(open)) return false;
        for (;;) {
            if (open.empty()) return pos_ == s_.size();
            const bool object = open.back() == '}';
            if (take(',')) {
                if (!lineAt(open.size()) || (object && !key()) || !value(open)) return false;
                continue;
            }
            if (!lineAt(open.size() - 1) || !take(open.back())) return false;
            open.pop_back();
        }
    }

private:
    bool take(char c) {
        if (pos_ >= s_.size() || s_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    bool takeWord(std::string_view w) {
        if (s_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }

    // A line break and the indent of a line `depth` levels in.
    bool lineAt(std::size_t depth) {
        const std::size_t size = 1 + depth * indent_;
        if (line_.size() < size) line_.resize(size, ' ');
        return takeWord(std::string_view(line_).substr(0, size));
    }

    bool key() { return text() && takeWord(": "); }

    // A value; an opened container's first value follows its opening here, without a level
    // of the C++ stack per level of the document, and `open` gains its closing bracket.
    bool value(std::vector<char>& open) {
        for (;;) {
            if (pos_ >= s_.size()) return false;
            const char c = s_[pos_];
            if (c != '{' && c != '[') return scalar();
            const char close = c == '{' ? '}' : ']';
            ++pos_;
            if (take(close)) return true;
            open.push_back(close);
            if (!lineAt(open.size()) || (close == '}' && !key())) return false;
        }
    }

    bool scalar() {
        switch (s_[pos_]) {
            case '"':
                return text();
            case 't':
                return takeWord("true");
            case 'f':
                return takeWord("false");
            case 'n':
                return takeWord("null");
            case 'N':
                return takeWord("NaN");
            case 'I':
                return takeWord("Infinity");
            default:
                return takeWord("-Infinity") || number();
        }
    }

    // A string with only the escapes json.dumps writes without ensure_ascii, in their form.
    bool text() {
        ++pos_;
        for (;;) {
            while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\' &&
                   static_cast<unsigned char>(s_[pos_]) >= 0x20) {
                ++pos_;
            }
            if (pos_ + 1 >= s_.size() || s_[pos_] != '\\') return take('"');
            if (std::string_view("\"\\bfnrt").find(s_[pos_ + 1]) == std::string_view::npos) {
                return false;
            }
            pos_ += 2;
        }
    }

    bool number() {
        const std::size_t start = pos_;
        take('-');
        const std::size_t whole = pos_;
        while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
        const std::string_view wholeDigits = s_.substr(whole, pos_ - whole);
        if (wholeDigits.empty()) return false;
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) return false;
        if (!take('.')) return s_.substr(start, pos_ - start) != "-0";
        const std::size_t fraction = pos_;
        while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) return false;
        return pos_ > fraction && isOwnFloatText(wholeDigits, s_.substr(fraction, pos_ - fraction));
    }

    std::string_view s_;
    std::size_t indent_;
    std::size_t pos_ = 0;
    std::string line_ = "\n";
};

}  // namespace

bool laidOutAsDump(std::string_view text, int indent) {
    return indent >= 0 && LayoutCheck(text, static_cast<std::size_t>(indent)).document();
}

}  // namespace orv::json
