#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "orv/json/json.hpp"
#include "orv/json/json_scan.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/text/unicode.hpp"

// json.loads on top of nlohmann-json's SAX parser. Documents nlohmann-json refuses go to a
// scan that follows CPython's scanner: it yields CPython's error and position, or finds the
// non-standard tokens CPython accepts (NaN, Infinity, numbers beyond the double range, lone
// surrogates), which are rewritten before a second pass. Integers are exact at any size,
// as Python's are: those past int64 become the value model's big integers.
namespace orv::json {

namespace {

using Json = nlohmann::ordered_json;

// Number literals standing in for the tokens CPython accepts and strict JSON does not; chosen
// so that they occur nowhere in the document.
// An integer beyond the double range becomes `integer` followed by its digits, which read
// as more digits of the exponent.
// A lone surrogate, escaped or written as itself, becomes the escape of `surrogate`, a
// private-use character, followed by the surrogate's four hex digits as text; the strings read are
// then given the surrogate back in the 3-byte form the core holds Python's lone surrogates in.
struct Markers {
    std::string nan;
    std::string inf;
    std::string integer;
    char32_t surrogate;
};

// The first private-use character whose UTF-8 form and hex digits (which any escape of it
// holds) are both absent from the document, so no string can hold it by itself.
char32_t chooseSurrogateMarker(std::string_view doc) {
    std::string lowered(doc);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    char32_t marker = 0xE000;
    for (;; ++marker) {
        std::string utf8;
        unicode::appendUtf8(utf8, marker);
        if (lowered.find(utf8) == std::string::npos &&
            lowered.find(fmt::format("{:04x}", static_cast<unsigned>(marker))) ==
                std::string::npos) {
            return marker;
        }
    }
}

Markers chooseMarkers(std::string_view doc) {
    std::string stem = "0E-0000000000000000";
    while (doc.find(stem) != std::string_view::npos) stem += '0';
    return {stem + '1', stem + '2', stem + '3', chooseSurrogateMarker(doc)};
}

// Each marker and the four hex digits after it, replaced by that surrogate.
void restoreSurrogates(std::string& text, char32_t marker) {
    std::string utf8;
    unicode::appendUtf8(utf8, marker);
    for (std::size_t at = 0; (at = text.find(utf8, at)) != std::string::npos;) {
        std::string surrogate;
        unicode::appendUtf8(surrogate, static_cast<char32_t>(std::stoul(
                                           text.substr(at + utf8.size(), 4), nullptr, 16)));
        text.replace(at, utf8.size() + 4, surrogate);
        at += surrogate.size();
    }
}

bool isIntegerLexeme(std::string_view lexeme) {
    return lexeme.find_first_of(".eE") == std::string_view::npos;
}

class Builder : public nlohmann::json_sax<Json> {
public:
    explicit Builder(const Markers* markers = nullptr) : markers_(markers) {}

    Value take() { return std::move(root_); }
    const std::string& error() const { return error_; }

    bool null() override { return add(Value()); }
    bool boolean(bool b) override { return add(Value(b)); }
    bool number_integer(number_integer_t i) override { return add(Value(i)); }
    bool number_unsigned(number_unsigned_t u) override {
        if (u <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
            return add(Value(static_cast<std::int64_t>(u)));
        }
        return add(Value::integer(std::to_string(u)));
    }
    // Integers past 64 bits arrive here too, with their text.
    bool number_float(number_float_t d, const string_t& lexeme) override {
        if (std::optional<Value> v = special(lexeme)) return add(std::move(*v));
        if (isIntegerLexeme(lexeme)) return add(Value::integer(pysem::intText(lexeme)));
        return add(Value(d));
    }
    bool string(string_t& s) override {
        if (markers_) restoreSurrogates(s, markers_->surrogate);
        return add(Value(std::move(s)));
    }
    bool binary(binary_t&) override { return false; }  // not produced by the JSON reader
    bool start_object(std::size_t) override { return open(Value(Dict{})); }
    bool key(string_t& k) override {
        if (markers_) restoreSurrogates(k, markers_->surrogate);
        keys_.back() = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value(ValueList{})); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        error_ = e.what();
        return false;
    }

private:
    std::optional<Value> special(const string_t& lexeme) const {
        if (!markers_) return std::nullopt;
        const bool negative = !lexeme.empty() && lexeme[0] == '-';
        const std::string_view body = std::string_view(lexeme).substr(negative ? 1 : 0);
        if (body == markers_->nan) return Value(std::numeric_limits<double>::quiet_NaN());
        if (body.starts_with(markers_->integer)) {
            const std::string_view digits = body.substr(markers_->integer.size());
            return Value::integer(pysem::intText((negative ? "-" : "") + std::string(digits)));
        }
        if (body != markers_->inf) return std::nullopt;
        return Value(negative ? -std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::infinity());
    }

    bool add(Value v) {
        if (open_.empty()) {
            root_ = std::move(v);
        } else if (open_.back().isList()) {
            open_.back().items().push_back(std::move(v));
        } else {
            // A repeated key keeps its first place and takes the last value, as in Python.
            open_.back().asDict().set(Value(std::move(keys_.back())), std::move(v));
        }
        return true;
    }

    bool open(Value container) {
        // Refused here, the document goes to the scan, which names the failure.
        if (open_.size() > static_cast<std::size_t>(deepest_)) return false;
        open_.push_back(std::move(container));
        keys_.emplace_back();
        return true;
    }

    bool close() {
        Value done = std::move(open_.back());
        open_.pop_back();
        keys_.pop_back();
        return add(std::move(done));
    }

    const Markers* markers_;
    const int deepest_ = pysem::deepestValue();
    std::vector<Value> open_;
    std::vector<std::string> keys_;
    Value root_;
    std::string error_;
};

std::string rewritten(std::string_view doc, const std::vector<scan::Rewrite>& rewrites,
                      const Markers& markers) {
    std::string out;
    out.reserve(doc.size() + rewrites.size() * (markers.inf.size() + 1));
    std::size_t copied = 0;
    for (const scan::Rewrite& r : rewrites) {
        out.append(doc.substr(copied, r.pos - copied));
        switch (r.kind) {
            case scan::Rewrite::Kind::NaN:
                out += markers.nan;
                break;
            case scan::Rewrite::Kind::Infinity:
                out += markers.inf;
                break;
            case scan::Rewrite::Kind::NegInfinity:
                out += '-' + markers.inf;
                break;
            case scan::Rewrite::Kind::Integer:
                out += markers.integer;
                out.append(doc.substr(r.pos, r.len));
                break;
            case scan::Rewrite::Kind::LoneSurrogate:
                out += fmt::format("\\u{:04x}", static_cast<unsigned>(markers.surrogate));
                out.append(doc.substr(r.pos + 2, 4));
                break;
            case scan::Rewrite::Kind::RawSurrogate:
                out += fmt::format("\\u{:04x}{:04x}", static_cast<unsigned>(markers.surrogate),
                                   static_cast<unsigned>(*unicode::surrogateAt(doc, r.pos)));
                break;
        }
        copied = r.pos + r.len;
    }
    out.append(doc.substr(copied));
    return out;
}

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

Value parseRefused(std::string_view doc, const std::string& nlohmannError) {
    // A Python str's lone surrogates are text (its 3-byte form); a stray byte never is.
    if (auto bad = unicode::firstStrayByte(doc)) {
        throw JsonDecodeError("Invalid UTF-8 byte", displayable(doc), charIndex(doc, *bad));
    }
    scan::Verdict verdict = scan::pythonVerdict(doc);
    if (!verdict.error.empty()) fail(verdict.error, doc, verdict.pos);
    const Markers markers = chooseMarkers(doc);
    const std::string text = rewritten(doc, verdict.rewrites, markers);
    Builder builder(&markers);
    if (!Json::sax_parse(text, &builder)) fail(nlohmannError, doc, 0);
    return builder.take();
}

}  // namespace

Value loads(std::string_view text) {
    // nlohmann-json skips a byte order mark; json.loads of a str refuses it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", text, 0);
    }
    Builder builder;
    if (Json::sax_parse(text, &builder)) return builder.take();
    return parseRefused(text, builder.error());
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
