#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orv/json/json.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/text/unicode.hpp"

// The text json.dumps writes, piece by piece, written to match CPython's encoder byte for
// byte: the same escapes, float texts, separators and errors. What is written comes from a
// walk of the caller's (a tree of the core's values, or a host's objects read directly); the
// output goes to `Out`, which has append(const char*, std::size_t).
namespace orv::json {

template <class Out>
class Emitter {
public:
    Emitter(const DumpOptions& options, Out& out) : opt_(options), out_(out) {
        if (opt_.indent) {
            indentWidth_ = static_cast<std::size_t>(std::max(*opt_.indent, 0));
            separatorLine_ = ",\n";
        }
    }

    const DumpOptions& options() const { return opt_; }

    void raw(std::string_view text) { out_.append(text.data(), text.size()); }
    void raw(char c) { out_.append(&c, 1); }

    void integer(std::int64_t i) {
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, i);
        out_.append(buf, static_cast<std::size_t>(res.ptr - buf));
    }

    // float.__repr__ for finite values; NaN and the infinities as JavaScript names them, or
    // the ValueError json.dumps raises for them without allow_nan.
    std::string floatText(double d) const {
        if (std::isfinite(d)) return pysem::floatRepr(d);
        return std::string(nonFinite(d));
    }

    void floating(double d) {
        if (!std::isfinite(d)) return raw(nonFinite(d));
        number_.clear();
        pysem::appendFloatRepr(number_, d);
        raw(number_);
    }

    // Separator before item i of a container at `depth`; indented output starts each item on
    // its own line.
    void itemSeparator(std::size_t i, int depth) {
        if (!opt_.indent) {
            if (i > 0) raw(", ");
            return;
        }
        const std::string_view line = lineOf(depth + 1);
        raw(i > 0 ? line : line.substr(1));
    }

    void keySeparator() { raw(": "); }

    void closeContainer(char close, int depth) {
        if (opt_.indent) raw(lineOf(depth).substr(1));
        raw(close);
    }

    // A string given as UTF-8 (lone surrogates in their 3-byte form). Runs of characters that
    // need no escape are copied in one piece. Without ensure_ascii, non-ASCII bytes pass
    // through, so text that is not valid UTF-8 is kept as it came.
    void utf8(std::string_view s) {
        raw('"');
        std::size_t pos = 0;
        while (pos < s.size()) {
            std::size_t run = pos;
            while (run < s.size() && copiedAsIs(static_cast<unsigned char>(s[run]))) ++run;
            out_.append(s.data() + pos, run - pos);
            pos = run;
            if (pos < s.size()) escape(unicode::next(s, pos));
        }
        raw('"');
    }

    // A string given as code points (a host's str in its own storage, one unit a character).
    template <class Unit>
    void codePoints(const Unit* s, std::size_t size) {
        raw('"');
        for (std::size_t i = 0; i < size;) {
            std::size_t run = i;
            while (run < size && s[run] < 0x80 && copiedAsIs(static_cast<unsigned char>(s[run]))) {
                ++run;
            }
            plain(s + i, run - i);
            i = run;
            if (i < size) character(s[i++]);
        }
        raw('"');
    }

private:
    std::string_view nonFinite(double d) const {
        if (!opt_.allowNan) throw ValueError("Out of range float values are not JSON compliant");
        if (std::isnan(d)) return "NaN";
        return d > 0 ? "Infinity" : "-Infinity";
    }

    // ASCII characters copied as they are.
    void plain(const std::uint8_t* s, std::size_t size) {
        out_.append(reinterpret_cast<const char*>(s), size);
    }
    template <class Unit>
    void plain(const Unit* s, std::size_t size) {
        char chunk[256];
        while (size > 0) {
            const std::size_t n = std::min(size, sizeof chunk);
            std::copy(s, s + n, chunk);
            out_.append(chunk, n);
            s += n;
            size -= n;
        }
    }

    // A character that is not copied as it is: escaped, or without ensure_ascii written as
    // UTF-8 (a lone surrogate in its 3-byte form).
    void character(char32_t c) {
        if (opt_.ensureAscii || c < 0x80) return escape(c);
        std::string bytes;
        unicode::appendUtf8(bytes, c);
        raw(bytes);
    }

    bool copiedAsIs(unsigned char b) const {
        if (b < 0x20 || b == '"' || b == '\\') return false;
        return b < 0x7F || !opt_.ensureAscii;
    }

    // ",\n" and the indent of a line at `depth`: the comma that ends an item, the line break
    // and the next line's indent go out in one piece, as most of an indented dump is them.
    std::string_view lineOf(int depth) {
        const std::size_t size = 2 + static_cast<std::size_t>(depth) * indentWidth_;
        if (separatorLine_.size() < size) separatorLine_.resize(size, ' ');
        return std::string_view(separatorLine_).substr(0, size);
    }

    void escapeUnit(char32_t unit) {
        static constexpr char kHex[] = "0123456789abcdef";
        char text[6] = {'\\', 'u'};
        for (int k = 0, shift = 12; shift >= 0; ++k, shift -= 4)
            text[2 + k] = kHex[(unit >> shift) & 0xF];
        out_.append(text, sizeof text);
    }

    // Escapes of one character that is not copied as is.
    void escape(char32_t c) {
        static constexpr std::string_view kShort[] = {"\\\"", "\\\\", "\\b", "\\f",
                                                      "\\n",  "\\r",  "\\t"};
        static constexpr std::u32string_view kShortFor = U"\"\\\b\f\n\r\t";
        if (const std::size_t at = kShortFor.find(c); at != std::u32string_view::npos) {
            raw(kShort[at]);
        } else if (c >= 0x10000) {
            c -= 0x10000;
            escapeUnit(0xD800 | (c >> 10));
            escapeUnit(0xDC00 | (c & 0x3FF));
        } else {
            escapeUnit(c);
        }
    }

    const DumpOptions& opt_;
    Out& out_;
    std::size_t indentWidth_ = 0;
    std::string separatorLine_;  // ",\n" and the spaces of the deepest line written so far
    std::string number_;         // a float's text, made here to be copied out
};

// The output of a dump into text of the core's.
struct StringOut {
    std::string text;
    void append(const char* data, std::size_t size) { text.append(data, size); }
};

}  // namespace orv::json
