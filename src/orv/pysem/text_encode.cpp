/*
 * Turns the core's text into bytes fit for the outside, or throws over the surrogates that cannot
 * be sent. A quick check of the whole text lets the ordinary case through; only the rest is
 * decoded code point by code point. The path functions build on fsEncode, adding a NUL check and,
 * for the yes-or-no questions, turning a refusal into false.
 */
#include "orv/pysem/text_encode.hpp"

#include "orv/pysem/errors.hpp"
#include "orv/text/unicode.hpp"

namespace orv::pysem {

namespace {

bool isSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
bool isEscapedByte(char32_t cp) { return cp >= 0xDC80 && cp <= 0xDCFF; }

// Code points from `pos` to the end of their run of surrogates, for the error's range.
std::size_t surrogateRunEnd(std::string_view text, std::size_t pos, std::size_t index) {
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!isSurrogate(unicode::next(text, next))) break;
        pos = next;
        ++index;
    }
    return index;
}

// `pos` is already past the offending surrogate while `index` is still its own, so the run is
// counted on from index + 1. For an a, two surrogates and a b, the error covers 1 up to 3.
[[noreturn]] void refuse(std::string_view text, std::size_t pos, std::size_t index) {
    throw UnicodeEncodeError("utf-8", std::string(text), index,
                             surrogateRunEnd(text, pos, index + 1), "surrogates not allowed");
}

}  // namespace

std::optional<std::string> firstSurrogate(std::string_view text) {
    if (!unicode::firstUtf8Fault(text)) return std::nullopt;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (isSurrogate(unicode::next(text, pos))) {
            return std::string(text.substr(start, pos - start));
        }
    }
    return std::nullopt;
}

// The result is a view of the caller's text, valid only while that text lives.
std::string_view utf8Encode(std::string_view text) {
    if (!unicode::firstUtf8Fault(text)) return text;
    std::size_t index = 0;  // in code points, as the error counts
    for (std::size_t pos = 0; pos < text.size(); ++index) {
        if (isSurrogate(unicode::next(text, pos))) refuse(text, pos, index);
    }
    return text;
}

std::string fsEncode(std::string_view name) {
    // Every surrogate's 3-byte form starts with this byte: names without it are unchanged.
    if (name.find('\xED') == std::string_view::npos) return std::string(name);
    std::string out;
    out.reserve(name.size());
    std::size_t index = 0;
    for (std::size_t pos = 0; pos < name.size(); ++index) {
        const std::size_t start = pos;
        const char32_t cp = unicode::next(name, pos);
        // Both kinds decode to a surrogate, so the bytes consumed tell them apart: 3 for an
        // encoded one, 1 for a stray byte.
        if (!isSurrogate(cp) || pos - start != 3) {  // a character, or a stray byte
            out.append(name.substr(start, pos - start));
        } else if (isEscapedByte(cp)) {
            out += static_cast<char>(cp - 0xDC00);
        } else {
            refuse(name, pos, index);
        }
    }
    return out;
}

std::filesystem::path fsPath(const std::filesystem::path& path) {
    std::string name = fsEncode(path.native());
    if (name.find('\0') != std::string::npos) throw ValueError("embedded null byte");
    return std::filesystem::path(std::move(name));
}

bool fsEncodable(const std::filesystem::path& path) {
    try {
        fsPath(path);
        return true;
    } catch (const ValueError&) {  // UnicodeEncodeError included
        return false;
    }
}

bool pathExists(const std::filesystem::path& path) {
    std::error_code ec;
    // The order matters: fsPath throws for a path it refuses, so it runs only once fsEncodable has
    // said yes. Passing ec makes a failed lookup answer false instead of throwing.
    return fsEncodable(path) && std::filesystem::exists(fsPath(path), ec);
}

}  // namespace orv::pysem
