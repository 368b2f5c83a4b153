// The path of a link nobody framed: the reply's shape is told by what comes, and a guess
// waits for the silence before it takes anything a pause might still continue.
#include <algorithm>
#include <utility>

#include "orv/links/reply_paths.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"

namespace orv::reply_paths {

namespace {

// A status line, a heartbeat or a listing's head is no longer than this; a longer line is
// learnt as none.
constexpr std::size_t kLearntLongest = 256;

std::string_view lineText(std::string_view line) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = line.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
}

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
            // A line seen coming unasked: what follows the answer, not part of it.
            if (learnt.unasked.has(line->bytes)) {
                held = std::move(line);
                return heard;
            }
            // The answer again (an instrument that doubles it): no line of a listing.
            if (!firstText) firstText = pysem::strip(heard.answer);
            if (pysem::strip(line->bytes) == *firstText) {
                held = std::move(line);
                return heard;
            }
            if (!listing) learnt.heads.learn(heard.answer);
            heard.answer += line->bytes;
            listing = true;
            if (heard.answer.size() > ReplyLines::kMaxLine) return wait.tooLong();
        }
        if (lines.tooLong()) return wait.tooLong();
        // The prompt once seen ends the answer at once; a line begun is waited for to its
        // end; of a listing still streaming, or after a line that has begun listings (or
        // come ahead of an answer in one burst), the lines that follow within the quiet gap;
        // otherwise only what is there now, so a one-line answer costs no wait.
        if (!learnt.prompt.empty() && lines.partial() == learnt.prompt) break;
        const bool mayGoOn = listing ? streamed : learnt.heads.has(heard.answer);
        const bool got = lines.holds()
                             ? wait.more()
                             : wait.moreWithin(mayGoOn ? quietGap(wait.roundTrip()) : 0.0);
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

bool RecentLines::has(std::string_view line) const {
    return std::find(lines_.begin(), lines_.end(), lineText(line)) != lines_.end();
}

void RecentLines::learn(std::string_view line) {
    const std::string_view text = lineText(line);
    if (text.empty() || text.size() > kLearntLongest) return;
    forget(text);
    if (lines_.size() == kKept) lines_.erase(lines_.begin());
    lines_.emplace_back(text);
}

void RecentLines::forget(std::string_view line) {
    const std::string_view text = lineText(line);
    std::erase_if(lines_, [&](const std::string& kept) { return kept == text; });
}

namespace {

// A line that may be older than this command's answer: one the link saw come unasked, or,
// from an instrument that echoes, one that came before this command's echo (the late answer
// of a command before, which shows that the instrument answers after its echo).
bool mayBeOlder(GuessedLink& learnt, const std::string& line, bool echoCame) {
    if (learnt.unasked.has(line)) return true;
    if (!learnt.echoes || echoCame) return false;
    learnt.answersAfterEcho = true;
    return true;
}

// The silence passed with nothing this command's answer for sure. An echo alone: the
// instrument acknowledges the command so, unless it has shown that it answers after its
// echo. A line that may have been older alone: it was the answer after all, and is passed
// over no more.
HeardReply afterSilence(ReplyWait& wait, GuessedLink& learnt, std::optional<std::string>& echo,
                        std::optional<std::string>& older) {
    HeardReply heard = wait.unanswered();
    if (echo) {
        if (heard.kind == HeardReply::Kind::Silence && !learnt.answersAfterEcho) {
            return wait.answer(std::move(*echo), true);
        }
        return heard;
    }
    if (!older) return heard;
    learnt.unasked.forget(*older);
    learnt.echoes = false;  // no echo came: the instrument echoes no more
    return wait.answer(std::move(*older), true);
}

}  // namespace

HeardReply awaitGuessed(ReplyWait& wait, GuessedLink& learnt,
                        std::optional<ReplyLines::Line>& held) {
    ReplyLines& lines = wait.lines();
    std::optional<std::string> echo;
    std::optional<std::string> older;  // the first line that may be older than the answer
    for (;;) {
        ScreenedLine screened = wait.screenNext(false, true);
        switch (screened.kind) {
            case ScreenedLine::Kind::Answer:
                if (mayBeOlder(learnt, screened.line.bytes, echo.has_value())) {
                    wait.logger().debug("Passed over a line that may be older than the answer: {}",
                                        pysem::bytesRepr(screened.line.bytes));
                    if (!older) older = std::move(screened.line.bytes);
                    continue;
                }
                learnt.answersAfterEcho = learnt.answersAfterEcho || echo.has_value();
                learnt.endsNoLine = false;
                return gatherBurst(wait, learnt, held, std::move(screened.line));
            case ScreenedLine::Kind::Echo:
                learnt.echoes = true;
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
            if (wait.moreWithin(quietGap(wait.roundTrip()))) continue;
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
    return afterSilence(wait, learnt, echo, older);
}

}  // namespace orv::reply_paths
