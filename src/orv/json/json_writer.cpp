#include <string>
#include <string_view>
#include <vector>

#include "orv/json/json.hpp"
#include "orv/json/json_emit.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/nesting.hpp"
#include "orv/pysem/pytext.hpp"

// json.dumps of the core's own values: their walk, in CPython's encoder's order of checks,
// written through the emitter every dump shares.
namespace orv::json {

namespace {

constexpr const char* kNested = " while encoding a JSON object";

bool isIntEnum(const Value& v) { return v.isEnum() && v.asEnum().type->kind == EnumKind::IntEnum; }

template <class Out>
class Writer {
public:
    Writer(const DumpOptions& options, Out& out) : emit_(options, out) {}

    void value(const Value& v, int depth) {
        using K = Value::Kind;
        switch (v.kind()) {
            case K::Str:
                return emit_.utf8(v.asStr());
            case K::None:
                return emit_.raw("null");
            case K::Bool:
                return emit_.raw(v.asBool() ? "true" : "false");
            case K::Int:
                return emit_.integer(v.asInt());
            case K::BigInt:
                return emit_.raw(v.bigIntDecimal());
            case K::Float:
                return emit_.floating(v.asFloat());
            case K::List:
            case K::Tuple:
                return array(v.items(), depth);
            case K::Dict:
                return object(v.asDict(), depth);
            default:
                break;
        }
        if (isIntEnum(v)) return emit_.integer(v.asEnum().value);
        throw TypeError("Object of type " + v.typeName() + " is not JSON serializable");
    }

private:
    // A dict key: text as it is, with no copy (most keys are), the other kinds JSON allows
    // as their text.
    void key(const Value& k) {
        if (k.isStr()) return emit_.utf8(k.asStr());
        emit_.utf8(keyText(k));
    }

    // The text json uses for a dict key that is not text, or TypeError for keys JSON has no
    // form for.
    std::string keyText(const Value& k) const {
        using K = Value::Kind;
        switch (k.kind()) {
            case K::Float:
                return emit_.floatText(k.asFloat());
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

    void array(const ValueList& items, int depth) {
        if (items.empty()) return emit_.raw("[]");
        pysem::requireStackRoom(kNested);
        emit_.raw('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            emit_.itemSeparator(i, depth);
            value(items[i], depth + 1);
        }
        emit_.closeContainer(']', depth);
    }

    void object(const Dict& d, int depth) {
        if (d.empty()) return emit_.raw("{}");
        pysem::requireStackRoom(kNested);
        const bool sorted = emit_.options().sortKeys;
        std::vector<std::size_t> order;
        if (sorted) order = pysem::sortedOrder(d.keys().list());
        emit_.raw('{');
        for (std::size_t i = 0; i < d.size(); ++i) {
            const std::size_t at = sorted ? order[i] : i;
            emit_.itemSeparator(i, depth);
            key(d.keyAt(at));
            emit_.keySeparator();
            value(d.valueAt(at), depth + 1);
        }
        emit_.closeContainer('}', depth);
    }

    Emitter<Out> emit_;
};

// A dump's output held against a text as it is made, ended at the first difference.
struct MatchOut {
    struct Differs {};

    std::string_view text;
    std::size_t matched = 0;

    void append(const char* data, std::size_t size) {
        if (text.substr(matched, size) != std::string_view(data, size)) throw Differs{};
        matched += size;
    }
};

}  // namespace

std::string dumps(const Value& v, const DumpOptions& options) {
    StringOut out;
    Writer<StringOut>(options, out).value(v, 0);
    return std::move(out.text);
}

bool dumpsTo(const Value& v, const DumpOptions& options, std::string_view text) {
    MatchOut out{text};
    try {
        Writer<MatchOut>(options, out).value(v, 0);
    } catch (const MatchOut::Differs&) {
        return false;
    }
    return out.matched == text.size();
}

}  // namespace orv::json
