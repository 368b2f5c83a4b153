#include "orv/tables/csv_rows.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "orv/pysem/str_methods.hpp"
#include "orv/text/unicode.hpp"

namespace orv::tables {

namespace {

// Characters that end or change a plain cell.
constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {',', '\n', '\r', '\0', '"'}) t[c] = true;
    return t;
}();

// For the up to 16 bytes from p: bit i of `special` set when p[i] is special.
struct BlockMasks {
    std::uint32_t special = 0;
};

BlockMasks blockMasks(const char* p, std::size_t avail) {
#if defined(__SSE2__)
    if (avail >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i m = _mm_cmpeq_epi8(v, _mm_set1_epi8(','));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_setzero_si128()));
        return {static_cast<std::uint32_t>(_mm_movemask_epi8(m))};
    }
#endif
    BlockMasks masks;
    const std::size_t count = avail < 16 ? avail : 16;
    for (std::size_t i = 0; i < count; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (kSpecial[c]) masks.special |= 1u << i;
    }
    return masks;
}

}  // namespace

bool CsvRows::next(std::vector<std::string_view>& cells) {
    cells.clear();
    if (pos_ >= text_.size()) {
        decodedThrough(text_.size());
        return false;
    }
    if (!plainRow(cells)) generalRow(cells);
    decodedThrough(pos_);
    return true;
}

// A text file is read 8192 bytes at a time, each chunk decoded whole when a line needs it: a
// row is handed out once the chunks holding it were checked, so a malformed byte stops the
// reading where it stops a text file's reader, the rows before its chunk read. A line ending
// in "\r" at a chunk's end needs the next chunk too (a "\n" may follow), and a character
// cut by a chunk's end waits for the next one, as the incremental decoder keeps both.
void CsvRows::decodedThrough(std::size_t end) {
    constexpr std::size_t kChunk = 8192;
    std::size_t need = (end + kChunk - 1) / kChunk * kChunk;
    if (end > 0 && end == need && text_[end - 1] == '\r') need += kChunk;
    need = std::min(need, text_.size());
    if (need <= decoded_) return;
    const std::string_view chunks = text_.substr(decoded_, need - decoded_);
    if (const auto fault = unicode::firstUtf8Fault(chunks)) {
        const bool cutByChunk =
            need < text_.size() && std::string_view(fault->reason) == "unexpected end of data";
        if (!cutByChunk) pysem::checkUtf8(text_, decoded_, need);  // throws the fault
        need = decoded_ + fault->at;
    }
    decoded_ = need;
}

// Rows without quotes or NULs, which is nearly all of them, are split sixteen bytes at a
// time. Anything else leaves the row untouched for the general reader.
bool CsvRows::plainRow(std::vector<std::string_view>& cells) {
    const char* base = text_.data();
    const std::size_t n = text_.size();
    const std::size_t start = pos_;
    std::size_t cellStart = start;
    for (std::size_t block = start; block < n; block += 16) {
        const BlockMasks masks = blockMasks(base + block, n - block);
        for (std::uint32_t mask = masks.special; mask; mask &= mask - 1) {
            const std::size_t at = block + static_cast<std::size_t>(__builtin_ctz(mask));
            const char c = base[at];
            if (c == ',') {
                cells.emplace_back(base + cellStart, at - cellStart);
                cellStart = at + 1;
                continue;
            }
            if (c != '\n' && c != '\r') {
                cells.clear();
                return false;
            }
            if (at > start) cells.emplace_back(base + cellStart, at - cellStart);
            pos_ = at + 1;
            if (c == '\r' && pos_ < n && base[pos_] == '\n') ++pos_;
            return true;
        }
    }
    cells.emplace_back(base + cellStart, n - cellStart);
    pos_ = n;
    return true;
}

bool CsvRows::generalRow(std::vector<std::string_view>& cells) {
    arena_.clear();
    copied_.clear();
    const std::size_t n = text_.size();
    while (pos_ < n && droppedNul(text_[pos_])) ++pos_;
    if (pos_ >= n) return true;
    if (atLineEnd()) {
        skipLineEnd();
        return true;
    }
    for (;;) {
        readCell(cells);
        if (pos_ < n && text_[pos_] == ',') {
            ++pos_;
            continue;
        }
        if (pos_ < n) skipLineEnd();
        break;
    }
    for (const Copied& c : copied_) {
        cells[c.cell] = std::string_view(arena_).substr(c.start, c.size);
    }
    return true;
}

void CsvRows::readCell(std::vector<std::string_view>& cells) {
    const std::size_t n = text_.size();
    const std::size_t start = pos_;
    // Nearly every cell is plain: a view of the input needs no copy. A quote only matters
    // as the first character.
    for (;;) {
        while (pos_ < n && !kSpecial[static_cast<unsigned char>(text_[pos_])]) ++pos_;
        if (pos_ < n && text_[pos_] == '"' && pos_ > start) {
            ++pos_;
            continue;
        }
        break;
    }
    if (pos_ >= n || text_[pos_] == ',' || atLineEnd()) {
        cells.push_back(text_.substr(start, pos_ - start));
        return;
    }
    const std::size_t from = arena_.size();
    arena_.append(text_.substr(start, pos_ - start));
    bool begun = pos_ > start;
    while (pos_ < n) {
        const char c = text_[pos_];
        if (droppedNul(c)) {
            ++pos_;
        } else if (c == ',' || c == '\n' || c == '\r') {
            break;
        } else if (c == '"' && !begun) {
            ++pos_;
            readQuoted(arena_);
            begun = true;
        } else {
            arena_.push_back(c);
            begun = true;
            ++pos_;
        }
    }
    copied_.push_back({cells.size(), from, arena_.size() - from});
    cells.emplace_back();
}

void CsvRows::readQuoted(std::string& copy) {
    const std::size_t n = text_.size();
    while (pos_ < n) {
        const char c = text_[pos_];
        if (droppedNul(c)) {
            ++pos_;
        } else if (c == '"') {
            ++pos_;
            if (peekSkippingNul() != '"') return;
            copy.push_back('"');
            ++pos_;
        } else if (c == '\r' || c == '\n') {
            skipLineEnd();
            copy.push_back('\n');  // text mode reads every line end as "\n"
        } else {
            copy.push_back(c);
            ++pos_;
        }
    }
    // Input ended inside the quotes: the cell ends with it.
}

bool CsvRows::atLineEnd() const {
    return pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r');
}

void CsvRows::skipLineEnd() {
    if (text_[pos_] == '\r') {
        ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    } else {
        ++pos_;
    }
}

char CsvRows::peekSkippingNul() {
    while (pos_ < text_.size() && droppedNul(text_[pos_])) ++pos_;
    return pos_ < text_.size() ? text_[pos_] : '\0';
}

bool CsvRows::droppedNul(char c) { return c == '\0' && dropNul_; }

}  // namespace orv::tables
