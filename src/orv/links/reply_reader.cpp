#include "orv/links/reply_reader.hpp"

#include <algorithm>
#include <utility>

#include "orv/base/clock.hpp"
#include "orv/base/stop.hpp"
#include "orv/links/poll_deadline.hpp"
#include "orv/links/stale_reply.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/text/unicode.hpp"

namespace orv {

namespace {

constexpr std::uint8_t kRefusal = 0xFF;  // the instrument's answer to a command it rejects

bool isDocument(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && line[first] == '{';
}

// Text begun without its line end yet, whole to its last character, which may be all the
// instrument sends.
bool unendedText(std::string_view partial) {
    return partial.find_first_not_of(" \t\f\v") != std::string_view::npos &&
           ReplyLines::isText(partial) && !unicode::firstUtf8Fault(partial);
}

// Whether a line's text (its line end left out) is beyond the size bound: such a line fails
// as one still arriving does, whether or not its end came in the read that crossed the bound.
bool beyondBound(const ReplyLines::Line& line) {
    const std::size_t text_end = line.bytes.find_last_not_of("\r\n");
    return text_end != std::string::npos && text_end >= ReplyReader::kMaxReply;
}

}  // namespace

bool isRefusal(std::string_view data) {
    data.remove_prefix(std::min(data.find_first_not_of('\0'), data.size()));
    return data.size() == 1 && static_cast<std::uint8_t>(data[0]) == kRefusal;
}

void ReplyReader::owe(int repeats, std::string_view command, double waited) {
    if (repeats <= 0) return;
    owed_ += repeats;
    owedCommand_ = command;
    owedWait_ = waited;
}

bool ReplyReader::pays(const ReplyLines::Line& line) const {
    // Whatever its text: a fresh reading differs from the answer taken. An echo of the
    // command is no answer, and on a link whose answers are results only a result is one.
    return screenLine(line, owedCommand_, results()) == LineVerdict::Answer;
}

void ReplyReader::dropLines() {
    for (;;) {
        std::optional<ReplyLines::Line> line = std::exchange(held_, std::nullopt);
        if (!line) line = lines_.next();
        if (!line) return;
        if (owed_ > 0 && pays(*line)) {
            --owed_;
            logger_.warning("Dropped an answer owed to an earlier command: {}",
                            pysem::bytesRepr(line->bytes));
        }
    }
}

void ReplyReader::settle(ReplySource& source, const ReplyRules& rules) {
    // What an earlier reply left, then what waits, as the bytes came.
    std::size_t dropped = (held_ ? held_->bytes.size() : 0) + lines_.partial().size();
    dropLines();
    // Only what is there now, and a bounded amount of it: a peer that keeps sending must
    // not hold the command back.
    for (std::size_t taken = 0; taken <= kMaxReply;) {
        const std::string data = source.read(0);
        if (data.empty()) break;
        taken += data.size();
        dropped += dropUnread(data);
    }
    if (owed_ > 0) {
        // An instrument slower than the time-out answers the further writes as slowly; half
        // a time-out more is the room for its pace to vary.
        const PollDeadline wait(std::max(rules.timeout, owedWait_ + rules.timeout / 2));
        while (owed_ > 0) {
            const std::string data = source.read(wait.secondsLeft());
            if (data.empty()) break;
            dropped += dropUnread(data);
        }
        if (owed_ > 0) logger_.info("{} answers owed did not come: none is owed any more", owed_);
        owed_ = 0;
    }
    dropped += dropPartial(source);
    if (dropped > 0) logStaleReplyDropped(logger_, dropped);
}

std::size_t ReplyReader::dropPartial(ReplySource& source) {
    std::size_t dropped = 0;
    // Text begun and quiet since (a prompt) is whole: what comes next starts a line of its
    // own. Text still arriving is a line whose rest, when it comes, answers nothing.
    while (dropped <= kMaxReply && unendedText(lines_.partial())) {
        const std::string data = source.read(kQuietGap);
        if (data.empty()) {
            lines_.takeWhole();
            return dropped;
        }
        dropped += dropUnread(data);
    }
    lines_.takeRest();
    return dropped;
}

std::size_t ReplyReader::dropUnread(std::string_view data) {
    lines_.feed(data);
    dropLines();
    stopPoint();  // bytes that keep coming never let a wait run out its slice
    return data.size();
}

void ReplyReader::dropRest() {
    std::size_t dropped = held_ ? held_->bytes.size() : 0;
    held_.reset();
    dropped += lines_.takeRest().size();
    if (dropped > 0) logStaleReplyDropped(logger_, dropped);
}

HeardReply ReplyReader::await(ReplySource& source, std::string_view command,
                              const ReplyRules& rules) {
    PollDeadline silence(rules.timeout);
    bool fresh = true;  // nothing screened or read since the silence began
    // Every byte that arrives starts the silence again. The clock is read for that once the
    // bytes turn out not to finish the reply: an answer whole in the read that brought it,
    // the usual case, needs no more of the time-out.
    bool silenceRestarts = false;
    const auto restartSilence = [&] {
        if (!silenceRestarts) return false;
        silence = PollDeadline(rules.timeout);
        silenceRestarts = false;
        return true;
    };
    HeardReply heard;
    heard.waitBegan = silence.made();
    std::optional<std::string> echo;
    int blanks = 0;
    for (;;) {
        while (std::optional<ReplyLines::Line> line = lines_.next()) {
            if (beyondBound(*line)) {
                dropRest();
                return {HeardReply::Kind::TooLong, {}, {}, false};
            }
            const LineVerdict verdict = screenLine(*line, command, results());
            fresh = false;
            if (verdict != LineVerdict::Answer) restartSilence();  // before a log line or pause
            if (onLine) onLine(*line, verdict);
            if (verdict == LineVerdict::Answer) return gatherBurst(source, std::move(*line));
            logPassedOver(logger_, verdict, line->bytes, command);
            if (verdict == LineVerdict::Echo) {
                if (!echo) echo = line->bytes;
                continue;
            }
            if (verdict != LineVerdict::Blank) {
                heard.kind = HeardReply::Kind::PassedOver;
                if (verdict == LineVerdict::NotText) heard.unreadable = line->bytes;
                heard.answeredOtherwise = heard.answeredOtherwise ||
                                          verdict == LineVerdict::NoResult ||
                                          verdict == LineVerdict::NotText;
                continue;
            }
            if (rules.blankAnswers == 0) continue;
            // A blank line: the instrument may not have answered yet; enough of them make the
            // answer empty, as an instrument's blank replies always did, unless the answer
            // came with them.
            logger_.debug("retry due to zero size of recv_data: {}", pysem::bytesRepr(line->bytes));
            clock().sleep(checkedPause(rules.blankPause));
            if (++blanks < rules.blankAnswers || lines_.holds()) continue;
            const std::string more = source.read(0);
            if (more.empty()) return {HeardReply::Kind::Answer, {}, {}, false};
            lines_.feed(more);
        }
        if (rules.refusalByte && isRefusal(lines_.partial())) {
            dropRest();
            return {HeardReply::Kind::Refusal, {}, {}, false};
        }
        if (lines_.tooLong()) {
            dropRest();
            return {HeardReply::Kind::TooLong, {}, {}, false};
        }
        // Text that no line end closes is whole once the instrument is quiet. Whether what
        // came is such text is asked only once it is quiet: a long line is not scanned anew
        // at every read.
        const bool broken = lines_.brokenUnlessClosed();
        const bool mayEnd = broken || (!results() && !lines_.inDocument() &&
                                       lines_.partialMayBeAnswer() && lines_.holds());
        // The first wait on a silence just begun needs no look at the clock before it.
        const bool justBegun = restartSilence() || std::exchange(fresh, false);
        std::string data = mayEnd ? source.read(std::min(silence.secondsLeft(), kQuietGap))
                                  : source.readBy(silence, justBegun);
        if (!data.empty()) {
            lines_.feed(data);
            silenceRestarts = true;
            // A reply still arriving never lets a wait run out its slice, where a stop is
            // asked for: it is asked for here.
            stopPoint();
            continue;
        }
        // A document cut short: its line ends where it broke.
        if (broken) {
            lines_.endAtBreak();
            continue;
        }
        // Its line end, should one come after all, is no later command's answer.
        if (mayEnd && unendedText(lines_.partial())) {
            return {HeardReply::Kind::Answer, lines_.takeUnended(), {}, false};
        }
        // A read that waited out the whole silence and brought nothing ends the wait.
        if (!mayEnd || silence.passed()) break;
    }
    const std::string_view partial = lines_.partial();
    if (!pysem::strip(partial).empty()) {
        heard.kind = HeardReply::Kind::PassedOver;
        if (unicode::firstUtf8Fault(partial)) heard.unreadable = std::string(partial);
    }
    // An echo and nothing else: the instrument acknowledges the command so.
    if (echo && heard.kind == HeardReply::Kind::Silence && !results()) {
        return {HeardReply::Kind::Answer, *echo, {}, false};
    }
    return heard;
}

HeardReply ReplyReader::gatherBurst(ReplySource& source, ReplyLines::Line first) {
    HeardReply heard{HeardReply::Kind::Answer, std::move(first.bytes), {}, false};
    heard.textUpTo = heard.answer.size();  // the line was screened as text
    if (framing_ != ReplyFraming::Text || isDocument(heard.answer)) return heard;
    std::optional<std::string> firstText;  // made once a second line comes
    bool listing = false;                  // more than one line
    bool streamed = false;                 // read after the first line
    for (;;) {
        while (std::optional<ReplyLines::Line> line = lines_.next()) {
            // The answer again (an instrument that doubles it): no line of a listing.
            if (!firstText) firstText = pysem::strip(heard.answer);
            if (pysem::strip(line->bytes) == *firstText) {
                held_ = std::move(line);
                return heard;
            }
            heard.answer += line->bytes;
            listing = true;
            if (heard.answer.size() > kMaxReply) {
                dropRest();
                return {HeardReply::Kind::TooLong, {}, {}, false};
            }
        }
        if (lines_.tooLong()) {
            dropRest();
            return {HeardReply::Kind::TooLong, {}, {}, false};
        }
        // What came in the same burst: the rest of a line begun, and, of a listing still
        // streaming, the lines that follow within the quiet gap; otherwise only what is
        // there now, so a one-line answer costs no wait.
        const bool more = lines_.holds() || (listing && streamed);
        std::string data = source.read(more ? kQuietGap : 0.0);
        if (data.empty()) break;
        streamed = true;
        lines_.feed(data);
        stopPoint();
    }
    // A prompt: neither part of this answer nor the start of the next.
    if (lines_.holds()) {
        logger_.debug("Dropped unended text after the answer: {}",
                      pysem::bytesRepr(lines_.takeWhole()));
    }
    return heard;
}

std::optional<std::string> ReplyReader::lineOrWhatCame(ReplySource& source, double seconds) {
    const PollDeadline deadline(seconds);
    for (;;) {
        if (std::optional<ReplyLines::Line> line = lines_.next()) return std::move(line->bytes);
        const std::string data = source.read(deadline.secondsLeft());
        if (data.empty()) break;
        lines_.feed(data);
    }
    std::string came = lines_.takeRest();
    if (came.empty()) return std::nullopt;
    return came;
}

}  // namespace orv
