#include "orv/links/reply_screen.hpp"

#include <exception>

#include "orv/json/json.hpp"
#include "orv/links/text_codec.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/text/unicode.hpp"

namespace orv {

namespace {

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
    const std::string text = pysem::strip(line.bytes);
    if (text.empty()) return LineVerdict::Blank;
    if (text::stripBytes(line.bytes) == text::stripBytes(command)) return LineVerdict::Echo;
    if (json_result && !isResult(text)) return LineVerdict::NoResult;
    return LineVerdict::Answer;
}

void logPassedOver(const log::Logger& logger, LineVerdict why, std::string_view line,
                   std::string_view command) {
    logger.warning("Passed over a line ({}) for cmd {}: {}", reason(why),
                   pysem::bytesRepr(text::stripBytes(command)), pysem::bytesRepr(line));
}

}  // namespace orv
