#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "orv/json/json.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/nesting.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/text/unicode.hpp"

// json.dumps, written to match CPython's encoder byte for byte: the same escapes, float texts,
// key conversions, separators and errors, checked in the same order.
namespace orv::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr const char* kNested = " while encoding a JSON object";

bool isIntEnum(const Value& v) { return v.isEnum() && v.asEnum().type->kind == EnumKind::IntEnum; }

// ---- writer ------------------------------------------------------------------------------

class Writer {
public:
    explicit Writer(const DumpOptions& options) : opt_(options) {
        if (opt_.indent)
            indentUnit_.assign(static_cast<std::size_t>(std::max(*opt_.indent, 0)), ' ');
    }

    std::string take() { return std::move(out_); }

    void value(const Value& v, int depth) {
        using K = Value::Kind;
        switch (v.kind()) {
            case K::Str:
                string(v.asStr());
                return;
            case K::None:
                out_ += "null";
                return;
            case K::Bool:
                out_ += v.asBool() ? "true" : "false";
                return;
            case K::Int:
                integer(v.asInt());
                return;
            case K::BigInt:
                out_ += v.bigIntDecimal();
                return;
            case K::Float:
                out_ += floatText(v.asFloat());
                return;
            case K::List:
            case K::Tuple:
                array(v.items(), depth);
                return;
            case K::Dict:
                object(v.asDict(), depth);
                return;
            default:
                break;
        }
        if (isIntEnum(v)) return integer(v.asEnum().value);
        throw TypeError("Object of type " + v.typeName() + " is not JSON serializable");
    }

private:
    void integer(std::int64_t i) {
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, i);
        out_.append(buf, res.ptr);
    }

    std::string floatText(double d) const {
        if (std::isfinite(d)) return pysem::floatRepr(d);
        if (!opt_.allowNan) throw ValueError("Out of range float values are not JSON compliant");
        if (std::isnan(d)) return "NaN";
        return d > 0 ? "Infinity" : "-Infinity";
    }

    // The text json uses for a dict key, or TypeError for keys JSON has no form for.
    std::string keyText(const Value& k) const {
        using K = Value::Kind;
        switch (k.kind()) {
            case K::Str:
                return k.asStr();
            case K::Float:
                return floatText(k.asFloat());
            case K::Bool:
                return k.asBool() ? "true" : "false";
            case K::None:
                return "null";
            case K::Int:
                return std::to_string(k.asInt());
            case K::BigInt:
                return k.bigIntDecimal();
            default:
                break;
        }
        if (isIntEnum(k)) return std::to_string(k.asEnum().value);
        throw TypeError("keys must be str, int, float, bool or None, not " + k.typeName());
    }

    void newline(int depth) {
        out_ += '\n';
        for (int i = 0; i < depth; ++i) out_ += indentUnit_;
    }

    // Separator before item i of a container at `depth`; indented output starts each item on
    // its own line.
    void itemSeparator(std::size_t i, int depth) {
        if (i > 0) out_ += opt_.indent ? "," : ", ";
        if (opt_.indent) newline(depth + 1);
    }

    void closeContainer(char close, int depth) {
        if (opt_.indent) newline(depth);
        out_ += close;
    }

    void array(const ValueList& items, int depth) {
        if (items.empty()) {
            out_ += "[]";
            return;
        }
        pysem::requireStackRoom(kNested);
        out_ += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            itemSeparator(i, depth);
            value(items[i], depth + 1);
        }
        closeContainer(']', depth);
    }

    void object(const Dict& d, int depth) {
        if (d.empty()) {
            out_ += "{}";
            return;
        }
        pysem::requireStackRoom(kNested);
        std::vector<std::size_t> order;
        if (opt_.sortKeys) order = pysem::sortedOrder(d.keys());
        out_ += '{';
        for (std::size_t i = 0; i < d.size(); ++i) {
            const std::size_t at = opt_.sortKeys ? order[i] : i;
            itemSeparator(i, depth);
            string(keyText(d.keyAt(at)));
            out_ += ": ";
            value(d.valueAt(at), depth + 1);
        }
        closeContainer('}', depth);
    }

    void escapeUnit(char32_t unit) {
        out_ += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out_ += kHex[(unit >> shift) & 0xF];
    }

    // Escapes of one character that is not copied as is.
    void escape(char32_t c) {
        switch (c) {
            case '"':
                out_ += "\\\"";
                return;
            case '\\':
                out_ += "\\\\";
                return;
            case '\b':
                out_ += "\\b";
                return;
            case '\f':
                out_ += "\\f";
                return;
            case '\n':
                out_ += "\\n";
                return;
            case '\r':
                out_ += "\\r";
                return;
            case '\t':
                out_ += "\\t";
                return;
            default:
                break;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            escapeUnit(0xD800 | (c >> 10));
            escapeUnit(0xDC00 | (c & 0x3FF));
        } else {
            escapeUnit(c);
        }
    }

    static bool copiedAsIs(unsigned char b, bool ensureAscii) {
        if (b < 0x20 || b == '"' || b == '\\') return false;
        return b < 0x7F || !ensureAscii;
    }

    // Runs of characters that need no escape are copied in one piece. Without ensure_ascii,
    // non-ASCII bytes pass through, so text that is not valid UTF-8 is kept as it came.
    void string(std::string_view s) {
        out_ += '"';
        std::size_t pos = 0;
        while (pos < s.size()) {
            std::size_t run = pos;
            while (run < s.size() &&
                   copiedAsIs(static_cast<unsigned char>(s[run]), opt_.ensureAscii)) {
                ++run;
            }
            out_.append(s.substr(pos, run - pos));
            pos = run;
            if (pos < s.size()) escape(unicode::next(s, pos));
        }
        out_ += '"';
    }

    const DumpOptions& opt_;
    std::string indentUnit_;
    std::string out_;
};

}  // namespace

std::string dumps(const Value& v, const DumpOptions& options) {
    Writer w(options);
    w.value(v, 0);
    return w.take();
}

}  // namespace orv::json
