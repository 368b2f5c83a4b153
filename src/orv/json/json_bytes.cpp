#include "orv/json/json_bytes.hpp"

#include <cstdint>

#include "orv/pysem/errors.hpp"
#include "orv/text/unicode.hpp"

namespace orv::json {

namespace {

enum class Encoding { Utf8, Utf8Sig, Utf16Le, Utf16Be, Utf32Le, Utf32Be };

struct Detected {
    Encoding encoding;
    std::size_t bom;  // the bytes of its byte-order mark
};

bool startsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

// json.detect_encoding, test by test.
Detected detect(std::string_view b) {
    using namespace std::string_view_literals;
    if (startsWith(b, "\xFF\xFE\0\0"sv)) return {Encoding::Utf32Le, 4};
    if (startsWith(b, "\0\0\xFE\xFF"sv)) return {Encoding::Utf32Be, 4};
    if (startsWith(b, "\xFF\xFE"sv)) return {Encoding::Utf16Le, 2};
    if (startsWith(b, "\xFE\xFF"sv)) return {Encoding::Utf16Be, 2};
    if (startsWith(b, "\xEF\xBB\xBF"sv)) return {Encoding::Utf8Sig, 3};
    if (b.size() >= 4) {
        if (b[0] == 0) return {b[1] ? Encoding::Utf16Be : Encoding::Utf32Be, 0};
        if (b[1] == 0) return {b[2] || b[3] ? Encoding::Utf16Le : Encoding::Utf32Le, 0};
    } else if (b.size() == 2) {
        if (b[0] == 0) return {Encoding::Utf16Be, 0};
        if (b[1] == 0) return {Encoding::Utf16Le, 0};
    }
    return {Encoding::Utf8, 0};
}

// UTF-8 as "surrogatepass" decodes it: a surrogate's 3-byte form passes, any other fault is
// the strict decoder's.
void checkUtf8(std::string_view text) {
    for (std::size_t from = 0; from < text.size();) {
        const auto fault = unicode::firstUtf8Fault(text.substr(from));
        if (!fault) return;
        const std::size_t at = from + fault->at;
        if (!unicode::surrogateAt(text, at)) {
            throw UnicodeDecodeError("utf-8", std::string(text), at, from + fault->end,
                                     fault->reason);
        }
        from = at + 3;
    }
}

std::uint32_t unitAt(std::string_view b, std::size_t i, std::size_t width, bool bigEndian) {
    std::uint32_t unit = 0;
    for (std::size_t k = 0; k < width; ++k) {
        const auto byte = static_cast<unsigned char>(b[i + (bigEndian ? k : width - 1 - k)]);
        unit = unit << 8 | byte;
    }
    return unit;
}

// UTF-16 with "surrogatepass": a high surrogate joins a low one after it, any other surrogate
// stands alone; only an odd byte at the end is refused.
std::string fromUtf16(std::string_view b, std::size_t bom, bool bigEndian) {
    const char* name = bigEndian ? "utf-16-be" : "utf-16-le";
    if ((b.size() - bom) % 2) {
        throw UnicodeDecodeError(name, std::string(b), b.size() - 1, b.size(), "truncated data");
    }
    std::string out;
    out.reserve(b.size() - bom);
    for (std::size_t i = bom; i < b.size(); i += 2) {
        char32_t cp = unitAt(b, i, 2, bigEndian);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 4 <= b.size()) {
            const char32_t low = unitAt(b, i + 2, 2, bigEndian);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        unicode::appendUtf8(out, cp);
    }
    return out;
}

// UTF-32 with "surrogatepass": every unit its own code point; one past U+10FFFF is refused,
// then a partial unit at the end.
std::string fromUtf32(std::string_view b, std::size_t bom, bool bigEndian) {
    const char* name = bigEndian ? "utf-32-be" : "utf-32-le";
    std::string out;
    out.reserve(b.size() - bom);
    std::size_t i = bom;
    for (; i + 4 <= b.size(); i += 4) {
        const std::uint32_t cp = unitAt(b, i, 4, bigEndian);
        if (cp > 0x10FFFF) {
            throw UnicodeDecodeError(name, std::string(b), i, i + 4,
                                     "code point not in range(0x110000)");
        }
        unicode::appendUtf8(out, cp);
    }
    if (i < b.size()) {
        throw UnicodeDecodeError(name, std::string(b), i, b.size(), "truncated data");
    }
    return out;
}

}  // namespace

std::string_view textOfBytes(std::string_view bytes, std::string& storage) {
    const Detected d = detect(bytes);
    switch (d.encoding) {
        case Encoding::Utf8:
        case Encoding::Utf8Sig: {
            // utf-8-sig decodes what follows its mark: positions count from there.
            const std::string_view text = bytes.substr(d.bom);
            checkUtf8(text);
            return text;
        }
        case Encoding::Utf16Le:
        case Encoding::Utf16Be:
            storage = fromUtf16(bytes, d.bom, d.encoding == Encoding::Utf16Be);
            return storage;
        default:
            storage = fromUtf32(bytes, d.bom, d.encoding == Encoding::Utf32Be);
            return storage;
    }
}

}  // namespace orv::json
