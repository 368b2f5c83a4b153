#include "orv/pysem/str_methods.hpp"

#include <fmt/format.h>

#include <cstddef>

#include "orv/pysem/errors.hpp"
#include "orv/text/unicode.hpp"

namespace orv::pysem {

namespace {

// unicode::next with the ASCII byte handled here: device replies are nearly always ASCII, and
// these loops run over every reply.
char32_t nextCodePoint(std::string_view text, std::size_t& pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
        ++pos;
        return byte;
    }
    return unicode::next(text, pos);
}

}  // namespace

std::string decodeUtf8(std::string_view data) {
    checkUtf8(data);
    return std::string(data);
}

void checkUtf8(std::string_view data, std::size_t from, std::size_t to) {
    if (const auto fault = unicode::firstUtf8Fault(data.substr(from, to - from))) {
        throw UnicodeDecodeError("utf-8", std::string(data), from + fault->at, from + fault->end,
                                 fault->reason);
    }
}

namespace {

bool isAsciiByte(char c) { return static_cast<unsigned char>(c) < 0x80; }

struct Span {
    std::size_t begin;
    std::size_t end;
};

// Where the text between the first and the end of the last code point that is not white space
// lies. An ASCII byte is a code point of its own wherever it stands (no sequence takes one as
// its continuation), so an end at such a byte is found there: a long reply is not decoded
// whole to find its ends.
Span strippedSpan(std::string_view text, bool left) {
    std::size_t begin = 0;
    while (left && begin < text.size()) {
        std::size_t pos = begin;
        if (!unicode::isSpace(nextCodePoint(text, pos))) break;
        begin = pos;
    }
    std::size_t end = text.size();
    while (end > begin && isAsciiByte(text[end - 1]) &&
           unicode::isSpace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    if (end > begin && !isAsciiByte(text[end - 1])) {
        // The last byte belongs to a longer sequence: where that starts, only a decode from
        // the front tells.
        const std::size_t last = end;
        end = begin;
        for (std::size_t pos = begin; pos < last;) {
            if (!unicode::isSpace(nextCodePoint(text, pos))) end = pos;
        }
    }
    return {begin, end};
}

std::string stripped(std::string_view text, bool left) {
    const Span span = strippedSpan(text, left);
    return std::string(text.substr(span.begin, span.end - span.begin));
}

}  // namespace

std::string strip(std::string_view text) { return stripped(text, true); }

std::string rstrip(std::string_view text) { return stripped(text, false); }

void stripInPlace(std::string& text) {
    const Span span = strippedSpan(text, true);
    text.erase(span.end);
    text.erase(0, span.begin);
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        fields.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return fields;
        start = end + 1;
    }
}

std::string replace(std::string_view text, std::string_view old, std::string_view replacement) {
    if (old.empty()) return std::string(text);
    std::string out;
    std::size_t from = 0;
    for (std::size_t hit; (hit = text.find(old, from)) != std::string_view::npos;
         from = hit + old.size()) {
        out.append(text.substr(from, hit - from));
        out.append(replacement);
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace orv::pysem
