/*
 * Decodes and encodes UTF-8 text one code point at a time and looks up character properties in
 * sorted range tables. There are two readings of the bytes: firstUtf8Fault is strict and refuses
 * surrogates, while next never fails and turns a byte it cannot place into one escape code point.
 * The stray-byte search, the surrogate test and the counting functions all step with next, so they
 * agree on where a character begins. No state is kept between calls; the position lives with the
 * caller.
 */
#include "orv/text/unicode.hpp"

#include <algorithm>
#include <iterator>

#include "orv/text/unicode_tables.hpp"

namespace orv::unicode {

namespace {

using unicode_tables::CodePointRange;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length and payload bits of a lead byte; 0 for bytes that cannot start a sequence.
int sequenceLength(unsigned char lead) {
    // The gaps give 0: 0x80..0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong
    // forms of ASCII, and 0xF5 upwards would pass U+10FFFF.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The second byte carries the limits that rule out overlong forms, surrogates and values
// beyond U+10FFFF, exactly as the Unicode table of well-formed sequences states.
bool secondByteValid(unsigned char lead, unsigned char second) {
    // Each limit sits at a boundary: E0 9F would still be below U+0800, ED A0 would be U+D800, F0
    // 8F would be below U+10000 and F4 90 would be U+110000.
    switch (lead) {
        case 0xE0:
            return second >= 0xA0 && second <= 0xBF;
        case 0xED:
            return second >= 0x80 && second <= 0x9F;
        case 0xF0:
            return second >= 0x90 && second <= 0xBF;
        case 0xF4:
            return second >= 0x80 && second <= 0x8F;
        default:
            return isContinuation(second);
    }
}

// As secondByteValid, with the surrogates U+D800..U+DFFF (lead 0xED) taken as code points.
bool secondByteDecodes(unsigned char lead, unsigned char second) {
    return lead == 0xED ? isContinuation(second) : secondByteValid(lead, second);
}

template <std::size_t N>
bool inRanges(const CodePointRange (&table)[N], char32_t cp) {
    // Needs a table sorted by `first` without overlaps: the search finds the first range starting
    // beyond cp, so only the range before it can hold cp. Where there is none before it, cp lies
    // below the whole table.
    auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                               [](char32_t c, const CodePointRange& r) { return c < r.first; });
    return it != std::begin(table) && cp <= std::prev(it)->last;
}

}  // namespace

std::optional<Utf8Fault> firstUtf8Fault(std::string_view text) {
    const std::size_t n = text.size();
    for (std::size_t i = skipAscii(text, 0); i < n; i = skipAscii(text, i)) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = sequenceLength(lead);
        if (length == 0) return Utf8Fault{i, i + 1, "invalid start byte"};
        for (int k = 1; k < length; ++k) {
            // Checked byte by byte, so a bad byte is reported ahead of a missing one: E0 80 at the
            // end of the text is an invalid continuation, E0 A0 there is an unexpected end.
            if (i + static_cast<std::size_t>(k) >= n)
                return Utf8Fault{i, n, "unexpected end of data"};
            const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            // The decoder names the lead and the continuation bytes that were valid so far.
            if (!(k == 1 ? secondByteValid(lead, c) : isContinuation(c))) {
                // For E2 82 41 the check fails at k = 2, so the fault spans the two bytes E2 82
                // and leaves out the 41.
                return Utf8Fault{i, i + static_cast<std::size_t>(k), "invalid continuation byte"};
            }
        }
        i += static_cast<std::size_t>(length);
    }
    return std::nullopt;
}

std::optional<std::size_t> firstStrayByte(std::string_view text) {
    for (std::size_t i = skipAscii(text, 0); i < text.size(); i = skipAscii(text, i)) {
        const std::size_t start = i;
        // skipAscii has stopped on a byte of 0x80 or more, so a whole character here takes at
        // least two bytes.
        next(text, i);
        if (i - start == 1) return start;  // only a stray byte is read alone here
    }
    return std::nullopt;
}

std::optional<char32_t> surrogateAt(std::string_view text, std::size_t pos) {
    // `pos` must be inside the text. Only lead 0xED can start a surrogate, which spares other
    // characters the decoding; ED 9F BF also has that lead but is U+D7FF, hence the test on the
    // value below.
    if (static_cast<unsigned char>(text[pos]) != 0xED) return std::nullopt;
    std::size_t end = pos;
    const char32_t cp = next(text, end);
    // A stray 0xED reads as U+DCED, one byte long.
    if (end - pos != 3 || cp < 0xD800) return std::nullopt;
    return cp;
}

char32_t next(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    const int len = sequenceLength(lead);
    if (len == 1) {
        ++pos;
        return lead;
    }
    // The order matters: the length is tested against the end of the text before any byte after
    // the lead is read.
    const bool complete = len > 0 && pos + len <= text.size() &&
                          secondByteDecodes(lead, static_cast<unsigned char>(text[pos + 1])) &&
                          std::all_of(text.begin() + pos + 2, text.begin() + pos + len,
                                      [](char c) { return isContinuation(c); });
    if (!complete) {
        // Only the lead is consumed, so the bytes after it are tried afresh: a lone E2 82 gives
        // U+DCE2 and then U+DC82.
        ++pos;
        return kEscapeBase + lead;
    }
    // The shift leaves the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // E2 82 AC goes 0x2, 0x82, 0x20AC.
    char32_t cp = lead & (0x7F >> len);
    for (int i = 1; i < len; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    pos += len;
    return cp;
}

// An escape code point from next is not turned back into its raw byte: U+DC80 is written as ED B2
// 80. The caller keeps cp within U+10FFFF, as no branch checks it.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t length(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) next(text, pos);
    return count;
}

std::size_t prefixBytes(std::string_view text, std::size_t count) {
    // The result falls on a boundary as next sees it, so cutting there never splits a well-formed
    // character.
    std::size_t pos = 0;
    for (; count > 0 && pos < text.size(); --count) next(text, pos);
    return pos;
}

bool isPrintable(char32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) return true;
    return !inRanges(unicode_tables::kNonPrintable, cp);
}

bool isSpace(char32_t cp) {
    // Wider than ascii::isSpace: the separators 0x1C..0x1F count as space too.
    if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
    return inRanges(unicode_tables::kNonAsciiSpace, cp);
}

int decimalValue(char32_t cp) {
    const auto& runs = unicode_tables::kDecimalRuns;
    auto it = std::upper_bound(std::begin(runs), std::end(runs), cp,
                               [](char32_t c, const auto& r) { return c < r.first; });
    // -1 marks "not a decimal digit", since 0 is a real value.
    if (it == std::begin(runs) || cp > std::prev(it)->last) return -1;
    const auto& run = *std::prev(it);
    // Values rise by one along a run: in a run whose firstValue is 0, the code point three past
    // its start gives 3.
    return run.firstValue + static_cast<int>(cp - run.first);
}

}  // namespace orv::unicode
