#include "orv/pysem/str_methods.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>

#include "orv/pysem/errors.hpp"
#include "orv/text/unicode.hpp"

namespace orv::pysem {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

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
    if (std::optional<unicode::Utf8Fault> fault = unicode::firstUtf8Fault(data)) {
        throw ValueError(fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}",
                                     static_cast<unsigned char>(data[fault->at]), fault->at));
    }
    return std::string(data);
}

namespace {

// The text between the first and the end of the last code point that is not white space.
std::string stripped(std::string_view text, bool left) {
    if (isAscii(text)) {  // one byte per code point: only the ends need looking at
        std::size_t begin = 0, end = text.size();
        while (left && begin < end && unicode::isSpace(static_cast<unsigned char>(text[begin]))) {
            ++begin;
        }
        while (end > begin && unicode::isSpace(static_cast<unsigned char>(text[end - 1]))) --end;
        return std::string(text.substr(begin, end - begin));
    }
    std::size_t begin = 0, end = 0;
    bool seen = false;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        if (unicode::isSpace(nextCodePoint(text, pos))) continue;
        if (!seen && left) begin = start;
        seen = true;
        end = pos;
    }
    return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

}  // namespace

std::string strip(std::string_view text) { return stripped(text, true); }

std::string rstrip(std::string_view text) { return stripped(text, false); }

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
