#include <string>
#include <vector>

#include "orv/json/json.hpp"
#include "orv/json/json_bytes.hpp"
#include "orv/json/json_scan.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/key_cache.hpp"
#include "orv/pysem/nesting.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/text/unicode.hpp"

// json.loads into the core's own values: one pass of CPython's scanner over the document,
// which builds the value as it reads. A general JSON library does not fit: numbers come back
// through the C locale's decimal mark, a NUL ends the document, a lone surrogate or a number
// past the double range is refused, and the messages are not CPython's.
namespace orv::json {

namespace {

class ValueBuilder {
public:
    using Node = Value;
    struct Level {};

    // A container opened inside `depth` others, counted as CPython's decoder counts it.
    Level level(int depth, const char* where) const {
        if (depth > deepest_) {
            throw pysem::RecursionError(std::string("maximum recursion depth exceeded") + where);
        }
        pysem::requireStackRoom(where);
        return {};
    }

    static Value none() { return {}; }
    static Value boolean(bool b) { return Value(b); }
    static Value floating(double d) { return Value(d); }
    static Value integer(std::int64_t i) { return Value(i); }
    // int() of the text: ValueError past 4300 digits.
    static Value bigInteger(std::string_view text) { return Value::integer(pysem::intText(text)); }
    static Value text(scan::Text t) { return Value(std::string(t.utf8)); }
    // Made as the dict will store it: the field names a table repeats in every record are
    // found among the thread's recent keys, with no text made for them.
    static SharedKey key(scan::Text t) { return keyFor(t.utf8); }

    // A container's entries wait on a stack shared by all the containers being read, and
    // the container is made at its close with room for exactly them: a table of a million
    // small objects holds no spare room, and none is moved as it grows.
    struct Open {
        std::size_t start;  // where its entries begin on the stack
    };

    Open object() const { return {entries_.size()}; }
    void add(Open&, SharedKey key, Value value) {
        entries_.push_back(DictEntry{std::move(key), std::move(value)});
    }
    Value done(Open& o) {
        Dict d;
        d.reserve(entries_.size() - o.start);
        for (std::size_t i = o.start; i < entries_.size(); ++i) {
            d.set(std::move(entries_[i].key), std::move(entries_[i].value));
        }
        repeatsAKey = repeatsAKey || d.size() != entries_.size() - o.start;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(o.start), entries_.end());
        return Value(std::move(d));
    }

    struct OpenArray {
        std::size_t start;
    };

    OpenArray array() const { return {items_.size()}; }
    void add(OpenArray&, Value item) { items_.push_back(std::move(item)); }
    Value done(OpenArray& a) {
        const auto first = items_.begin() + static_cast<std::ptrdiff_t>(a.start);
        ValueList items(std::make_move_iterator(first), std::make_move_iterator(items_.end()));
        items_.resize(a.start);
        return Value(std::move(items));
    }

    bool repeatsAKey = false;

private:
    const int deepest_ = pysem::deepestValue();
    std::vector<DictEntry> entries_;  // of the objects being read
    ValueList items_;                 // of the arrays being read
};

}  // namespace

Value loads(std::string_view text) {
    bool repeatsAKey = false;
    return loads(text, repeatsAKey);
}

Value loads(std::string_view text, bool& repeatsAKey) {
    ValueBuilder builder;
    Value read = scan::read(text, builder);
    repeatsAKey = builder.repeatsAKey;
    return read;
}

Value loadsBytes(std::string_view data,
                 std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::string decoded;
    const std::string_view text = textOfBytes(data, decoded);
    ValueBuilder builder;
    return scan::read(text, builder, {.refuseBom = false, .deadline = deadline});
}

std::string decodeErrorText(const JsonDecodeError& e) {
    std::size_t line = 1;
    std::size_t lineStart = 0;  // character index just after the last newline before pos
    std::size_t index = 0;
    const std::string& doc = e.doc();
    for (std::size_t pos = 0; pos < doc.size() && index < e.pos(); ++index) {
        if (unicode::next(doc, pos) == '\n') {
            ++line;
            lineStart = index + 1;
        }
    }
    return std::string(e.what()) + ": line " + std::to_string(line) + " column " +
           std::to_string(e.pos() - lineStart + 1) + " (char " + std::to_string(e.pos()) + ")";
}

}  // namespace orv::json
