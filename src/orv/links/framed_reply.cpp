// The paths of a link whose driver declared its instrument's framing: nothing is guessed.
#include <algorithm>
#include <utility>

#include "orv/links/reply_paths.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/text/unicode.hpp"

namespace orv::reply_paths {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\x0b\x0c";

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The text after the command's echo, where the instrument echoes it first.
std::string_view afterEcho(std::string_view text, std::string_view command) {
    // Both sides are trimmed, so the line end sent with the command need not come back in the
    // echo.
    const std::string_view echo = trimmed(command);
    const std::string_view shown = trimmed(text);
    if (echo.empty() || shown.substr(0, echo.size()) != echo) return text;
    const std::string_view after = shown.substr(echo.size());
    // With nothing after the echo the search gives npos; the min turns that into the size, so
    // substr returns empty text instead of throwing.
    return after.substr(std::min(after.find_first_not_of(kBlanks), after.size()));
}

// An empty prompt matches nothing, which leaves the quiet gap alone to end a reply.
bool endsIn(std::string_view text, std::string_view prompt) {
    return !prompt.empty() && text.size() >= prompt.size() &&
           text.substr(text.size() - prompt.size()) == prompt;
}

}  // namespace

// Blanks alone are no answer, and the bytes must also be text without a UTF-8 fault.
bool unendedText(std::string_view partial) {
    return partial.find_first_not_of(" \t\f\v") != std::string_view::npos &&
           ReplyLines::isText(partial) && !unicode::firstUtf8Fault(partial);
}

// Lines already received are screened before any wait for more, and the first answer or empty line
// ends the call.
HeardReply awaitLine(ReplyWait& wait, const ReplyFraming& framing) {
    const bool results = framing.end == ReplyFraming::End::JsonResult;
    // Where answers are JSON results, echoes are screened out whatever framing.echo says.
    const bool echoes = results || framing.echo == ReplyFraming::Echo::BeforeAnswer;
    for (;;) {
        ScreenedLine screened = wait.screenNext(results, echoes);
        switch (screened.kind) {
            case ScreenedLine::Kind::Answer:
                return wait.answer(std::move(screened.line.bytes), true);
            case ScreenedLine::Kind::Empty:
                return wait.answer({}, true);
            case ScreenedLine::Kind::TooLong:
                return wait.tooLong();
            case ScreenedLine::Kind::Echo:
                continue;
            case ScreenedLine::Kind::None:
                break;
        }
        if (std::optional<HeardReply> failed = wait.refusedOrTooLong()) return *failed;
        if (!wait.more()) break;
    }
    return wait.unanswered();
}

// Until something other than blanks or the echo has come, each round waits with more(); after that
// a quiet gap ends the reply, and the prompt ends it at once.
HeardReply awaitQuiet(ReplyWait& wait, const ReplyFraming& framing) {
    const bool echoes = framing.echo == ReplyFraming::Echo::BeforeAnswer;
    ReplyLines& lines = wait.lines();
    // Evaluated anew at each use, because every wait may add to the partial text.
    const auto text = [&] {
        const std::string_view came = lines.partial();
        return echoes ? afterEcho(came, wait.command()) : came;
    };
    for (;;) {
        if (std::optional<HeardReply> failed = wait.refusedOrTooLong()) return *failed;
        const bool begun = !trimmed(text()).empty();
        if (begun && endsIn(text(), framing.prompt)) break;
        if (begun ? !wait.moreWithin(quietGap(wait.roundTrip())) : !wait.more()) {
            if (!begun) return wait.unanswered();
            break;
        }
    }
    // Copied before takeWhole removes the bytes that the view looks into.
    std::string answer(text());
    // With prompt ">", "12.5\r\n>" becomes "12.5\r\n": the line end stays, and a prompt alone
    // gives an empty answer.
    if (endsIn(answer, framing.prompt)) answer.resize(answer.size() - framing.prompt.size());
    lines.takeWhole();
    return wait.answer(std::move(answer), false);
}

}  // namespace orv::reply_paths
