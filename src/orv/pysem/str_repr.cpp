/*
 * Writes text and bytes the way Python's repr shows them, quoted and escaped. Both writers first
 * choose one quote for the whole input, then send each character through the shared escapes before
 * applying their own rules. Text is walked by code point, so printable non-ASCII stays as it is;
 * bytes are taken one at a time, and those from 0x80 up become hex.
 */
#include <string>

#include "orv/pysem/pytext.hpp"
#include "orv/text/unicode.hpp"

namespace orv::pysem {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` lowercase digits, highest first, with leading zeros: 0x0A in two digits
// gives 0a. Higher bits are dropped, so the caller must pick a width that holds the value.
void appendHex(std::string& out, char32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Python prefers single quotes and switches to double quotes only when that avoids escaping.
char chooseQuote(std::string_view text) {
    const bool hasSingle = text.find('\'') != std::string_view::npos;
    const bool hasDouble = text.find('"') != std::string_view::npos;
    return hasSingle && !hasDouble ? '"' : '\'';
}

// The escapes str and bytes share; false when c needs the caller's own treatment.
bool appendCommonEscape(std::string& out, char32_t c, char quote) {
    switch (c) {
        case '\t':
            out += "\\t";
            return true;
        case '\n':
            out += "\\n";
            return true;
        case '\r':
            out += "\\r";
            return true;
        case '\\':
            out += "\\\\";
            return true;
        default:
            break;
    }
    if (c == static_cast<char32_t>(quote)) {
        out += '\\';
        out += quote;
        return true;
    }
    if (c < 0x20 || c == 0x7F) {
        out += "\\x";
        appendHex(out, c, 2);
        return true;
    }
    return false;
}

void appendStrChar(std::string& out, char32_t c, char quote, std::string_view raw) {
    if (appendCommonEscape(out, c, quote)) return;
    if (c < 0x80 || unicode::isPrintable(c)) {
        out += raw;
    } else if (c <= 0xFF) {
        out += "\\x";
        appendHex(out, c, 2);
    } else if (c <= 0xFFFF) {
        out += "\\u";
        appendHex(out, c, 4);
    } else {
        out += "\\U";
        appendHex(out, c, 8);
    }
}

// Names and keys are plain printable ASCII nearly always: those are copied whole.
bool isPlainAscii(std::string_view text, char quote) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F || ch == '\\' || ch == quote) return false;
    }
    return true;
}

}  // namespace

void appendStrRepr(std::string& out, std::string_view utf8) {
    const char quote = chooseQuote(utf8);
    out += quote;
    // Only the chosen quote counts here: it's goes in double quotes, so its apostrophe needs no
    // escape and the text is copied whole.
    if (isPlainAscii(utf8, quote)) {
        out += utf8;
    } else {
        for (std::size_t pos = 0; pos < utf8.size();) {
            const std::size_t start = pos;
            const char32_t c = unicode::next(utf8, pos);
            appendStrChar(out, c, quote, utf8.substr(start, pos - start));
        }
    }
    out += quote;
}

std::string strRepr(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    appendStrRepr(out, utf8);
    return out;
}

std::string bytesRepr(std::string_view data) {
    const char quote = chooseQuote(data);
    std::string out = "b";
    out += quote;
    for (char ch : data) {
        const auto c = static_cast<unsigned char>(ch);
        if (appendCommonEscape(out, c, quote)) continue;
        if (c < 0x80) {
            out += ch;
        } else {
            out += "\\x";
            appendHex(out, c, 2);
        }
    }
    out += quote;
    return out;
}

}  // namespace orv::pysem
