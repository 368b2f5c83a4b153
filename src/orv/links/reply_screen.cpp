#include "orv/links/reply_screen.hpp"

#include <exception>

#include "orv/json/json.hpp"
#include "orv/links/text_codec.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/text/unicode.hpp"

namespace orv {

namespace {

// bytes.strip()'s white space.
std::string_view trimmed(std::string_view data) {
    constexpr std::string_view kBlanks = " \t\n\r\x0b\x0c";
    const std::size_t first = data.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return data.substr(first, data.find_last_not_of(kBlanks) - first + 1);
}

// Whether the text holds nothing but white space as str.strip() sees it. A character that is
// ASCII and no white space settles it at once, without a copy of a long line.
bool blank(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool space = u == ' ' || (u >= '\t' && u <= '\r') || (u >= 0x1c && u <= 0x1f);
        if (u < 0x80 && !space) return false;
    }
    return pysem::strip(text).empty();
}

bool isResult(const std::string& text) {
    try {
        const Value doc = json::loads(text);
        return doc.isDict() && doc.asDict().find(Value("RetCode")) != nullptr;
    } catch (const std::exception&) {  // no JSON at all, or one too deep to read
        return false;
    }
}

const char* reason(LineVerdict why) {
    switch (why) {
        case LineVerdict::Blank:
            return "blank";
        case LineVerdict::NotText:
            return "not text";
        case LineVerdict::Echo:
            return "echo of the command";
        case LineVerdict::NoResult:
            return "no result";
        case LineVerdict::RestOfEarlier:
            return "rest of an earlier reply";
        case LineVerdict::Answer:
            break;
    }
    return "answer";
}

}  // namespace

LineVerdict screenLine(const ReplyLines::Line& line, std::string_view command, bool json_result) {
    if (line.restOfEarlier) return LineVerdict::RestOfEarlier;
    if (unicode::firstUtf8Fault(line.bytes)) return LineVerdict::NotText;
    if (blank(line.bytes)) return LineVerdict::Blank;
    if (trimmed(line.bytes) == trimmed(command)) return LineVerdict::Echo;
    if (json_result && !isResult(pysem::strip(line.bytes))) return LineVerdict::NoResult;
    return LineVerdict::Answer;
}

void logPassedOver(const log::Logger& logger, LineVerdict why, std::string_view line,
                   std::string_view command) {
    logger.warning("Passed over a line ({}) for cmd {}: {}", reason(why),
                   pysem::bytesRepr(text::stripBytes(command)), pysem::bytesRepr(line));
}

}  // namespace orv
