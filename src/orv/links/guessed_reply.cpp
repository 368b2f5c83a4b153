// The path of a link nobody framed: the reply's shape is told by what comes, and a guess
// waits for the silence before it takes anything a pause might still continue.
#include <utility>

#include "orv/links/reply_paths.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"

namespace orv::reply_paths {

namespace {

bool isDocument(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && line[first] == '{';
}

// Whether unended text may be taken at a quiet gap: from an instrument that ends no line,
// text that is no document and no rest of an earlier line.
bool endsAtGap(ReplyLines& lines, const GuessedLink& learnt) {
    return learnt.endsNoLine && !lines.inDocument() && lines.partialMayBeAnswer() &&
           unendedText(lines.partial());
}

// The lines of the burst that came with the answer's first line.
HeardReply gatherBurst(ReplyWait& wait, GuessedLink& learnt, std::optional<ReplyLines::Line>& held,
                       ReplyLines::Line first) {
    HeardReply heard = wait.answer(std::move(first.bytes), true);
    if (isDocument(heard.answer)) return heard;
    ReplyLines& lines = wait.lines();
    std::optional<std::string> firstText;  // made once a second line comes
    bool listing = false;                  // more than one line
    bool streamed = false;                 // read after the first line
    for (;;) {
        while (std::optional<ReplyLines::Line> line = lines.next()) {
            // The answer again (an instrument that doubles it): no line of a listing.
            if (!firstText) firstText = pysem::strip(heard.answer);
            if (pysem::strip(line->bytes) == *firstText) {
                held = std::move(line);
                return heard;
            }
            heard.answer += line->bytes;
            listing = true;
            if (heard.answer.size() > ReplyLines::kMaxLine) return wait.tooLong();
        }
        if (lines.tooLong()) return wait.tooLong();
        // The prompt once seen ends the answer at once; a line begun is waited for to its
        // end; of a listing still streaming, the lines that follow within the quiet gap;
        // otherwise only what is there now, so a one-line answer costs no wait.
        if (!learnt.prompt.empty() && lines.partial() == learnt.prompt) break;
        const bool got =
            lines.holds() ? wait.more() : wait.moreWithin(listing && streamed ? kQuietGap : 0.0);
        if (!got) break;
        streamed = true;
    }
    if (lines.holds()) {
        // A prompt: neither part of this answer nor the start of the next.
        learnt.prompt = lines.takeWhole();
        wait.logger().debug("Dropped unended text after the answer: {}",
                            pysem::bytesRepr(learnt.prompt));
    }
    return heard;
}

}  // namespace

HeardReply awaitGuessed(ReplyWait& wait, GuessedLink& learnt,
                        std::optional<ReplyLines::Line>& held) {
    ReplyLines& lines = wait.lines();
    std::optional<std::string> echo;
    for (;;) {
        ScreenedLine screened = wait.screenNext(false, true);
        switch (screened.kind) {
            case ScreenedLine::Kind::Answer:
                learnt.answersAfterEcho = learnt.answersAfterEcho || echo.has_value();
                learnt.endsNoLine = false;
                return gatherBurst(wait, learnt, held, std::move(screened.line));
            case ScreenedLine::Kind::Echo:
                if (!echo) echo = std::move(screened.line.bytes);
                continue;
            case ScreenedLine::Kind::Empty:
                return wait.answer({}, true);
            case ScreenedLine::Kind::TooLong:
                return wait.tooLong();
            case ScreenedLine::Kind::None:
                break;
        }
        if (std::optional<HeardReply> failed = wait.refusedOrTooLong()) return *failed;
        if (endsAtGap(lines, learnt)) {
            if (wait.moreWithin(kQuietGap)) continue;
            return wait.answer(lines.takeUnended(), false);
        }
        if (wait.more()) continue;
        // The silence passed. A document cut short: its line ends where it broke.
        if (lines.brokenUnlessClosed()) {
            lines.endAtBreak();
            continue;
        }
        // Text that no line end closed: the instrument ends no line. Its line end, should
        // one come after all, is no later command's answer.
        if (!lines.inDocument() && lines.partialMayBeAnswer() && unendedText(lines.partial())) {
            learnt.endsNoLine = true;
            return wait.answer(lines.takeUnended(), false);
        }
        break;
    }
    HeardReply heard = wait.unanswered();
    // An echo and then the silence: the instrument acknowledges the command so, unless it
    // has shown that it answers after its echo.
    if (echo && heard.kind == HeardReply::Kind::Silence && !learnt.answersAfterEcho) {
        return wait.answer(std::move(*echo), true);
    }
    return heard;
}

}  // namespace orv::reply_paths
