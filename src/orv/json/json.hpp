#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/value.hpp"

namespace orv::json {

// The settings of json.dumps the library uses. Separators follow Python's defaults:
// (', ', ': ') without indent, (',', ': ') with indent.
struct DumpOptions {
    std::optional<int> indent = std::nullopt;  // negative indents as 0, as ' ' * n does
    bool ensureAscii = true;
    bool allowNan = true;
    bool sortKeys = false;
};

// json.dumps(v, ...): byte-equal to CPython. TypeError for values JSON cannot represent
// ("Object of type X is not JSON serializable"), ValueError for NaN with allowNan false.
std::string dumps(const Value& v, const DumpOptions& options = {});

// Whether `text` is laid out as dumps(loads(text), {indent, ensureAscii = false}) writes it,
// told from the text alone; false also where the text alone does not tell (an exponent, a
// float of more than 15 digits, a \u escape). A key named twice in one object is not seen
// here, though loads keeps one of the two: the reader tells it (see loads below).
bool laidOutAsDump(std::string_view text, int indent);

// Whether dumps(v, options) is `text`, found without making the dump: a document read back
// unchanged is written again from its own text. Throws what dumps throws.
bool dumpsTo(const Value& v, const DumpOptions& options, std::string_view text);

// json.loads(text): objects become insertion-ordered Dicts (a repeated key keeps its first
// place and its last value), arrays lists, integers int, other numbers float; NaN, Infinity
// and -Infinity are accepted as Python accepts them. Throws JsonDecodeError with CPython's
// message and character offset on malformed input.
// Integers past int64 load exactly, as the value model's big integers (ValueError past 4300
// digits, as int() of text). A lone surrogate, escaped or written as itself (its 3-byte
// form), reads as that surrogate. Nothing but the document counts: not the C locale, and a
// NUL is a character ("Extra data" after the value, a control character inside a string).
// Input holding a stray byte (no UTF-8 even with surrogates passed) is refused with
// JsonDecodeError("Invalid UTF-8 byte"); files are checked as Python decodes them before
// they get here. Time is linear in the document.
Value loads(std::string_view text);
// The same, telling in `repeatsAKey` whether an object of the document names a key twice.
Value loads(std::string_view text, bool& repeatsAKey);

// json.loads(data) for bytes: decoded as json.loads decodes them (json_bytes.hpp), then read
// as above, a leading U+FEFF left after decoding being text like any other. With a deadline
// the read stops at it, throwing scan::Overdue (json_scan.hpp).
Value loadsBytes(std::string_view data,
                 std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// str() of the Python exception: "Expecting value: line 1 column 1 (char 0)".
std::string decodeErrorText(const JsonDecodeError& e);

}  // namespace orv::json
