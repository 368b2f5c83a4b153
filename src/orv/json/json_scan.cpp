/*
 * Turns a scan's refusal into the JsonDecodeError a caller sees, carrying the message, the
 * document as UTF-8 and a character offset. UTF-8 documents need their byte offsets converted and
 * stray bytes ruled out first; code point documents need only re-encoding.
 */
#include "orv/json/json_scan.hpp"

#include <optional>
#include <string>

#include "orv/pysem/errors.hpp"
#include "orv/text/unicode.hpp"

namespace orv::json::scan {

namespace {

// Counts the characters before the byte: in "é]" the bracket's byte offset 2 becomes 1.
std::size_t charIndex(std::string_view doc, std::size_t bytePos) {
    return unicode::length(doc.substr(0, bytePos));
}

// The document as text the host can hold: stray bytes become U+FFFD, one character each, so
// character offsets stay valid.
std::string displayable(std::string_view doc) {
    std::string out;
    for (std::optional<std::size_t> bad; (bad = unicode::firstStrayByte(doc));) {
        // Each round restarts after the bad byte, so `bad` is relative to the shortened view.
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

}  // namespace

void refuseBom(std::string_view doc) {
    if (doc.substr(0, 3) == "\xEF\xBB\xBF") {
        fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", doc, 0);
    }
}

void refuseStrayByte(std::string_view doc) {
    if (auto bad = unicode::firstStrayByte(doc)) {
        throw JsonDecodeError("Invalid UTF-8 byte", displayable(doc), charIndex(doc, *bad));
    }
}

void refuse(std::string_view doc, const Refusal& r) {
    // Comes first because a stray byte anywhere, even after r.pos, outranks the scan's finding.
    refuseStrayByte(doc);
    fail(r.message, doc, r.pos);
}

namespace {

template <class Unit>
[[noreturn]] void refuseCodePoints(std::span<const Unit> doc, const Refusal& r) {
    std::string text;
    for (const Unit unit : doc) unicode::appendUtf8(text, static_cast<char32_t>(unit));
    // One unit is one character, so r.pos needs no conversion.
    throw JsonDecodeError(r.message, std::move(text), r.pos);
}

}  // namespace

void refuse(std::span<const std::uint8_t> doc, const Refusal& r) { refuseCodePoints(doc, r); }
void refuse(std::span<const std::uint16_t> doc, const Refusal& r) { refuseCodePoints(doc, r); }
void refuse(std::span<const std::uint32_t> doc, const Refusal& r) { refuseCodePoints(doc, r); }

}  // namespace orv::json::scan
