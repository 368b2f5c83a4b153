#include <optional>
#include <string>

#include "orv/json/json.hpp"
#include "orv/json/json_scan.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/text/unicode.hpp"

// json.loads: one pass of CPython's scanner over the document, which builds the value as it
// reads. A general JSON library does not fit: numbers come back through the C locale's decimal
// mark, a NUL ends the document, a lone surrogate or a number past the double range is
// refused, and the messages are not CPython's.
namespace orv::json {

namespace {

std::size_t charIndex(std::string_view doc, std::size_t bytePos) {
    return unicode::length(doc.substr(0, bytePos));
}

// The document as text the host can hold: stray bytes become U+FFFD, one character each, so
// character offsets stay valid.
std::string displayable(std::string_view doc) {
    std::string out;
    for (std::optional<std::size_t> bad; (bad = unicode::firstStrayByte(doc));) {
        out.append(doc.substr(0, *bad));
        out += "\xEF\xBF\xBD";
        doc.remove_prefix(*bad + 1);
    }
    out.append(doc);
    return out;
}

[[noreturn]] void fail(const std::string& msg, std::string_view doc, std::size_t bytePos) {
    throw JsonDecodeError(msg, std::string(doc), charIndex(doc, bytePos));
}

// Python decodes the whole text before it reads any of it: a stray byte anywhere outranks
// what the scan found.
void refuseStrayByte(std::string_view doc) {
    if (auto bad = unicode::firstStrayByte(doc)) {
        throw JsonDecodeError("Invalid UTF-8 byte", displayable(doc), charIndex(doc, *bad));
    }
}

}  // namespace

Value loads(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", text, 0);
    }
    try {
        return scan::document(text);
    } catch (const scan::Refusal& r) {
        refuseStrayByte(text);
        fail(r.message, text, r.pos);
    } catch (const Error&) {
        refuseStrayByte(text);
        throw;
    }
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
