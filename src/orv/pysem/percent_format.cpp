/*
 * Expands a Python % format string against one value or a tuple, or throws the matching
 * Python-style error. percentFormat tries a short path for a few single-field formats, then walks
 * the string, copying literal stretches and building a Parser for each directive. Those parsers
 * share one Arguments object, so the place reached in the tuple carries over between directives,
 * values taken by '*' included. The convert functions produce text without regard to width;
 * appendField then adds sign, fill and alignment. checkAllUsed comes last, since only then is a
 * leftover argument known.
 */
#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/text/c_format.hpp"
#include "orv/text/unicode.hpp"

// str % args, following the steps of CPython's unicode formatter: parse one directive, fetch
// its argument, convert, then pad. Errors are raised in the same order with the same texts.
namespace orv::pysem {

namespace {

struct Directive {
    bool leftAlign = false;
    bool plusSign = false;
    bool spaceSign = false;
    bool alternate = false;
    bool zeroPad = false;
    int width = -1;
    // -1 means that no '.' was given, which differs from 0: "%f" falls back to 6 decimals, "%.0f"
    // shows none. Width uses -1 for absent as well.
    int precision = -1;
    char32_t conversion = 0;
};

bool isIntegral(const Value& v) {
    return v.isInt() || v.isBool() || (v.isEnum() && v.asEnum().type->kind == EnumKind::IntEnum);
}

// Callers test isIntegral first: this gives the value of any enum member, IntEnum or not.
std::int64_t integralValue(const Value& v) { return v.isEnum() ? v.asEnum().value : v.asInt(); }

// Python treats any object with __getitem__ (dict, list, bytes) as a possible mapping.
bool isMappingLike(const Value& v) { return v.isDict() || v.isList() || v.isBytes(); }

// The arguments on the right of %, consumed as CPython's formatter consumes them.
class Arguments {
public:
    explicit Arguments(const Value& args) : args_(args) {
        if (args.isTuple()) {
            count_ = static_cast<std::ptrdiff_t>(args.items().size());
            next_ = 0;
        }
    }

    const Value& next() {
        // For a tuple of two, next_ runs 0, 1 and then throws at 2 >= 2.
        if (next_ >= count_) throw TypeError("not enough arguments for format string");
        const std::ptrdiff_t i = next_++;
        return count_ < 0 ? args_ : args_.items()[static_cast<std::size_t>(i)];
    }

    const Value& lookup(const std::string& key) {
        if (!isMappingLike(args_)) throw TypeError("format requires a mapping");
        // Equal counters also satisfy checkAllUsed. Further keyed directives still work, because
        // lookup does not consult the counters.
        count_ = -1;
        next_ = -1;  // after a mapping key, positional directives find nothing left
        if (args_.isDict()) return args_.asDict().at(Value(key));
        throw TypeError(std::string(args_.isList() ? "list" : "byte") +
                        " indices must be integers or slices, not str");
    }

    // With three tuple items and two taken, 2 < 3 fails. A lone untouched value fails too, as -2 <
    // -1, unless it is a dict, list or bytes. An empty tuple passes, as 0 < 0.
    void checkAllUsed() const {
        if (next_ < count_ && !isMappingLike(args_)) {
            throw TypeError("not all arguments converted during string formatting");
        }
    }

private:
    // Held by reference, and next() may return this very object, so the arguments must outlive
    // both this object and the references it hands out.
    const Value& args_;
    std::ptrdiff_t count_ = -1;  // -1: a single argument, not a tuple
    // One below count_'s -1, so a lone value can be taken exactly once: the first next() moves -2
    // to -1, the second finds -1 >= -1 and throws.
    std::ptrdiff_t next_ = -2;
};

// ---- parsing -----------------------------------------------------------------------------

class Parser {
public:
    Parser(std::string_view fmt, std::size_t pos, Arguments& args)
        : fmt_(fmt), pos_(pos), args_(args) {}

    std::size_t pos() const { return pos_; }

    // Reads one directive after its '%' and fetches its argument.
    const Value& parse(Directive& d) {
        // The lookup happens at once, so a wrong argument type or key is reported before any fault
        // further on in the directive.
        const Value* keyed = parseKey();
        parseFlags(d);
        // A '*' takes its number from the arguments before the value itself is fetched: "%*d" with
        // (5, 42) reads width 5, then formats 42.
        d.width = parseNumber("width", [&] { return starWidth(d); });
        if (peek() == '.') {
            ++pos_;
            d.precision = parseNumber("precision", [&] { return starPrecision(); });
            // Covers both a bare '.', where parseNumber gives -1, and a negative '*' precision.
            if (d.precision < 0) d.precision = 0;
        }
        while (peek() == 'h' || peek() == 'l' || peek() == 'L') ++pos_;
        // Checked before decoding, so that a format ending in "%5" or "%l" throws here and
        // unicode::next has a character to read.
        if (pos_ >= fmt_.size()) throw ValueError("incomplete format");
        d.conversion = unicode::next(fmt_, pos_);
        // A keyed value leaves the positional arguments alone; otherwise the value is taken now,
        // after those used by '*'.
        return keyed ? *keyed : args_.next();
    }

private:
    // The '\0' given at the end matches no character the parser looks for, so the scanning loops
    // stop there without bounds tests of their own.
    char peek() const { return pos_ < fmt_.size() ? fmt_[pos_] : '\0'; }

    const Value* parseKey() {
        if (peek() != '(') return nullptr;
        const std::size_t start = ++pos_;
        // Nested parentheses belong to the key: "(a(b))" yields "a(b)". The loop ends one past the
        // matching ')', hence the -1 in the length below.
        for (int depth = 1; depth > 0; ++pos_) {
            if (pos_ >= fmt_.size()) throw ValueError("incomplete format key");
            if (fmt_[pos_] == '(') ++depth;
            if (fmt_[pos_] == ')') --depth;
        }
        return &args_.lookup(std::string(fmt_.substr(start, pos_ - 1 - start)));
    }

    void parseFlags(Directive& d) {
        // Each break leaves only the switch, so the loop steps to the next character; flags may
        // come in any order and repeat.
        for (;; ++pos_) {
            switch (peek()) {
                case '-':
                    d.leftAlign = true;
                    break;
                case '+':
                    d.plusSign = true;
                    break;
                case ' ':
                    d.spaceSign = true;
                    break;
                case '#':
                    d.alternate = true;
                    break;
                // Zeros before the width are used up here, so "%05d" means zero padding with width
                // 5.
                case '0':
                    d.zeroPad = true;
                    break;
                default:
                    return;
            }
        }
    }

    template <class Star>
    int parseNumber(const char* what, Star star) {
        if (peek() == '*') {
            ++pos_;
            return star();
        }
        if (peek() < '0' || peek() > '9') return -1;
        long long n = 0;
        for (; peek() >= '0' && peek() <= '9'; ++pos_) {
            n = n * 10 + (peek() - '0');
            // Tested after each digit, so n is at most INT_MAX before the next multiplication and
            // the long long cannot overflow.
            if (n > INT_MAX) throw ValueError(std::string(what) + " too big");
        }
        return static_cast<int>(n);
    }

    int starValue() {
        const Value& v = args_.next();
        if (!isIntegral(v)) throw TypeError("* wants int");
        const std::int64_t n = integralValue(v);
        // The lower bound is -INT_MAX, not INT_MIN, so that starWidth can negate the result
        // without overflow.
        if (n > INT_MAX || n < -INT_MAX)
            throw OverflowError("Python int too large to convert to C int");
        return static_cast<int>(n);
    }

    int starWidth(Directive& d) {
        const int w = starValue();
        // A negative '*' width acts as the '-' flag plus its absolute value: -5 with 42 gives "42"
        // and three spaces.
        if (w < 0) d.leftAlign = true;
        return w < 0 ? -w : w;
    }

    int starPrecision() { return starValue(); }

    std::string_view fmt_;
    std::size_t pos_;
    Arguments& args_;
};

// ---- conversion --------------------------------------------------------------------------

std::string convChar(char32_t c) {
    std::string s;
    unicode::appendUtf8(s, c);
    return s;
}

// ascii(v): repr(v) with every non-ASCII character backslash-escaped.
std::string asciiRepr(const Value& v) {
    const std::string r = repr(v);
    std::string out;
    for (std::size_t pos = 0; pos < r.size();) {
        const char32_t c = unicode::next(r, pos);
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        char buf[16];
        const char* form = c <= 0xFF ? "\\x%02x" : c <= 0xFFFF ? "\\u%04x" : "\\U%08x";
        std::snprintf(buf, sizeof buf, form, static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

std::string convertText(const Directive& d, const Value& v) {
    std::string text = d.conversion == 's' ? str(v) : d.conversion == 'r' ? repr(v) : asciiRepr(v);
    // Truncation comes after repr or ascii, so the quotes and escapes count towards the precision.
    if (d.precision >= 0) text.resize(unicode::prefixBytes(text, d.precision));
    return text;
}

std::string convertChar(const Value& v) {
    if (isIntegral(v)) {
        const std::int64_t c = integralValue(v);
        if (c < 0 || c > 0x10FFFF) throw OverflowError("%c arg not in range(0x110000)");
        return convChar(static_cast<char32_t>(c));
    }
    // The length is taken by unicode::length rather than in bytes, so one accented letter is
    // accepted although UTF-8 stores it in several bytes.
    if (v.isStr() && unicode::length(v.asStr()) == 1) return v.asStr();
    throw TypeError("%c requires int or char");
}

std::string digitsInBase(std::uint64_t magnitude, char32_t conversion) {
    const int base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
    const char* digitChars = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    // Runs at least once, so 0 gives "0". Digits come out lowest first and go in at the front: 10
    // in octal yields 2, then 1, making "12".
    do {
        out.insert(out.begin(), digitChars[magnitude % base]);
        magnitude /= base;
    } while (magnitude != 0);
    return out;
}

// The sign is kept apart because precision zeros and the base prefix have to go between it and the
// digits.
struct SignedDigits {
    bool negative;
    std::string digits;
};

// The integer of a %d, %x or %o argument in the conversion's base. Ints past 64 bits have
// their decimal digits only.
SignedDigits integerDigits(const Directive& d, const Value& v, bool decimal) {
    if (decimal && v.isBigInt()) {
        const std::string& text = v.bigIntDecimal();
        const bool negative = text[0] == '-';
        return {negative, text.substr(negative ? 1 : 0)};
    }
    std::int64_t n = 0;
    if (isIntegral(v)) {
        n = integralValue(v);
    } else if (decimal && v.isFloat()) {
        // The fraction is cut toward zero, so -3.9 gives -3 and -0.5 gives 0 with no minus sign.
        // For %x and %o a float is a TypeError instead.
        n = truncate(v.asFloat());
    } else {
        const std::string need = decimal ? "a real number" : "an integer";
        throw TypeError("%" + convChar(d.conversion) + " format: " + need + " is required, not " +
                        v.typeName());
    }
    // Negated as unsigned, because the lowest int64 has no positive int64 counterpart; this gives
    // its magnitude, 2^63.
    const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : n;
    return {n < 0, digitsInBase(magnitude, d.conversion)};
}

// Sign, base prefix and digits with the precision's zeros, as _PyUnicode_FormatLong.
std::string convertInteger(const Directive& d, const Value& v) {
    const bool decimal = d.conversion == 'd' || d.conversion == 'i' || d.conversion == 'u';
    auto [negative, digits] = integerDigits(d, v, decimal);
    // Precision counts digits only, not sign or prefix: "%.5d" of -42 becomes "-00042", and
    // "%#.4x" of 255 becomes "0x00ff".
    if (d.precision > static_cast<int>(digits.size())) {
        digits.insert(0, d.precision - digits.size(), '0');
    }
    // Built by appending: GCC 12 at -O3 takes "0" + text for an overlapping copy (-Wrestrict).
    std::string prefix;
    if (d.alternate && !decimal) {
        prefix.push_back('0');
        prefix += convChar(d.conversion);  // 0o, 0x, 0X
    }
    return (negative ? "-" : "") + prefix + digits;
}

std::string convertFloat(const Directive& d, const Value& v) {
    if (!isIntegral(v) && !v.isFloat()) throw TypeError("must be real number, not " + v.typeName());
    const double x =
        v.isFloat() || v.isBigInt() ? v.asFloat() : static_cast<double>(integralValue(v));
    const bool upper = d.conversion == 'E' || d.conversion == 'F' || d.conversion == 'G';
    if (std::isnan(x)) return upper ? "NAN" : "nan";  // CPython never shows a NaN's sign
    if (std::isinf(x)) return std::string(x < 0 ? "-" : "") + (upper ? "INF" : "inf");
    // Only the '#' flag and the precision go to the C format. Sign flags, width and zero padding
    // are left to appendField, which would otherwise apply them twice.
    const std::string printfFormat =
        std::string("%") + (d.alternate ? "#" : "") + ".*" + static_cast<char>(d.conversion);
    return formatDouble(printfFormat, d.precision < 0 ? 6 : d.precision, x);
}

bool isOneOf(char32_t c, std::string_view set) {
    // The ASCII test guards the cast: U+0164 cut to one byte would be 0x64 and pass for 'd'.
    return c < 0x80 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

// Conversions whose field takes a sign and zero padding.
bool isNumeric(char32_t c) { return isOneOf(c, "diuoxXeEfFgG"); }

// ---- padding -----------------------------------------------------------------------------

// Places the converted text in its field: the sign and base prefix stay in front of zero
// padding; with left alignment the fill on the right is always spaces.
void appendField(std::string& out, const Directive& d, std::string body) {
    std::string sign;
    if (isNumeric(d.conversion)) {
        // The minus is lifted off the body so that zeros can go behind it. '+' and ' ' matter only
        // for unsigned text, and '+' wins over ' '.
        if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
            sign = body.substr(0, 1);
            body.erase(0, 1);
        } else if (d.plusSign) {
            sign = "+";
        } else if (d.spaceSign) {
            sign = " ";
        }
    }
    std::string prefix;
    // Must match the condition under which convertInteger writes its two-character prefix, or
    // digits would be cut off as if they were one.
    const bool hasPrefix =
        d.alternate && (d.conversion == 'x' || d.conversion == 'X' || d.conversion == 'o');
    if (hasPrefix) {
        prefix = body.substr(0, 2);
        body.erase(0, 2);
    }
    // Length comes from unicode::length, not the byte count, so non-ASCII text lines up. For
    // "%#06x" of 255, "0x" and "ff" use 4, leaving a fill of 2 and the result "0x00ff".
    const std::size_t used = sign.size() + prefix.size() + unicode::length(body);
    const std::size_t fill = d.width > 0 && static_cast<std::size_t>(d.width) > used
                                 ? static_cast<std::size_t>(d.width) - used
                                 : 0;
    // The '-' flag overrides '0', and text conversions ignore '0', so "%05s" pads with spaces.
    const bool zeros = d.zeroPad && isNumeric(d.conversion) && !d.leftAlign;
    if (!d.leftAlign && !zeros) out.append(fill, ' ');
    out += sign + prefix;
    if (zeros) out.append(fill, '0');
    out += body;
    if (d.leftAlign) out.append(fill, ' ');
}

std::string convert(const Directive& d, const Value& v) {
    switch (d.conversion) {
        case 's':
        case 'r':
        case 'a':
            return convertText(d, v);
        case 'c':
            return convertChar(v);
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            return convertInteger(d, v);
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            return convertFloat(d, v);
        default:
            // percentFormat rejects other characters before calling, so a new conversion must be
            // added both here and in its list.
            return {};
    }
}

[[noreturn]] void unsupported(std::string_view fmt, std::size_t endPos, char32_t c) {
    char buf[96];
    const char shown = (c >= 31 && c <= 126) ? static_cast<char>(c) : '?';
    // endPos lies just past the offending character, hence the -1. The index counts characters,
    // not bytes: in "é%y" the 'y' is at 2, though its byte offset is 3.
    const std::size_t index = unicode::length(fmt.substr(0, endPos)) - 1;
    std::snprintf(buf, sizeof buf, "unsupported format character '%c' (0x%x) at index %zu", shown,
                  static_cast<unsigned>(c), index);
    throw ValueError(buf);
}

// "%d" of an int and "%.<digit>f" of a finite number: most fields of the log lines, appended
// without the general parser and its temporary strings. False, with `out` untouched, for any
// other field.
bool appendPlainNumberField(std::string& out, std::string_view fmt, const Value& v) {
    // Bools, enum members and tuples have other kinds and go the general way.
    const bool smallInt = v.kind() == Value::Kind::Int;  // not past 64 bits
    if (fmt == "%d" && smallInt) {
        appendInt(out, v.asInt());
        return true;
    }
    const bool fixed = fmt.size() == 4 && fmt.substr(0, 2) == "%." && fmt[2] >= '0' &&
                       fmt[2] <= '9' && fmt[3] == 'f';
    if (!fixed || !(smallInt || v.isFloat())) return false;
    const double x = smallInt ? static_cast<double>(v.asInt()) : v.asFloat();
    // Infinities and NaN are left to convertFloat, which spells them as Python does.
    if (!std::isfinite(x)) return false;
    appendDouble(out, "%.*f", fmt[2] - '0', x);
    return true;
}

}  // namespace

std::string percentFormat(std::string_view fmt, const Value& args) {
    std::string out;
    if (appendPlainNumberField(out, fmt, args)) return out;
    Arguments arguments(args);
    out.reserve(fmt.size() + 16);
    std::size_t pos = 0;
    while (pos < fmt.size()) {
        const std::size_t percent = fmt.find('%', pos);
        // When no '%' is left, percent is npos and the huge count is clamped by substr, so the
        // rest of the format is copied before the break.
        out.append(fmt.substr(pos, percent - pos));
        if (percent == std::string_view::npos) break;
        // "%%" is handled before a Parser exists, so it takes no argument.
        if (percent + 1 < fmt.size() && fmt[percent + 1] == '%') {
            out += '%';
            pos = percent + 2;
            continue;
        }
        Directive d;
        Parser parser(fmt, percent + 1, arguments);
        const Value& v = parser.parse(d);
        pos = parser.pos();
        // Tested after parse has fetched the value, so "%y" with an empty tuple reports too few
        // arguments rather than the unsupported character.
        if (!isOneOf(d.conversion, "sracdiuoxXeEfFgG")) unsupported(fmt, pos, d.conversion);
        appendField(out, d, convert(d, v));
    }
    arguments.checkAllUsed();
    return out;
}

void appendPercentFormat(std::string& out, std::string_view fmt, const Value& args) {
    // percentFormat builds its own string, so if it throws, the append never happens and out keeps
    // its text.
    if (!appendPlainNumberField(out, fmt, args)) out += percentFormat(fmt, args);
}

}  // namespace orv::pysem
