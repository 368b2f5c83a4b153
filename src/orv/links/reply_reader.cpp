#include "orv/links/reply_reader.hpp"

#include <algorithm>
#include <utility>

#include "orv/base/stop.hpp"
#include "orv/links/poll_deadline.hpp"
#include "orv/links/stale_reply.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv {

namespace {

// A rest held back under Nagle is released by the acknowledgement of the answer and arrives
// about one round trip later (`reply_paths::kPathTrips` of them are waited for); the floor is
// for the timers' slack where the path is loopback.
constexpr double kRestFloor = 0.0001;

bool endsIn(std::string_view text, std::string_view prompt) {
    return !prompt.empty() && text.size() >= prompt.size() &&
           text.substr(text.size() - prompt.size()) == prompt;
}

}  // namespace

void ReplyReader::setFraming(ReplyFraming framing) {
    framing_ = std::move(framing);
    const ReplyFraming::End end = framing_.end;
    lines_.takeDocuments(end == ReplyFraming::End::Guessed || end == ReplyFraming::End::JsonResult);
    restShown_ = framing_.restAfterAnswer() || !learnt_.prompt.empty();
}

void ReplyReader::reset() {
    lines_.reset();
    held_.reset();
    restDue_ = false;
    firstAnswer_ = true;
    restShown_ = framing_.restAfterAnswer() || !learnt_.prompt.empty();
}

void ReplyReader::owe(int repeats, std::string_view command, double waited, double timeout) {
    owed_.owe(repeats, command, waited, timeout);
}

void ReplyReader::dropLines() {
    for (;;) {
        std::optional<ReplyLines::Line> line = std::exchange(held_, std::nullopt);
        if (!line) line = lines_.next();
        if (!line) return;
        // Whatever came before the write is no answer to it: it pays what is owed, window
        // or not.
        const bool results = framing_.end == ReplyFraming::End::JsonResult;
        if (owed_.take(*line, results, logger_)) continue;
        if (framing_.end == ReplyFraming::End::Guessed && !line->restOfEarlier) {
            // Where nobody framed the link, a line that came while no command waited is
            // what the instrument says unasked: met again, it answers no command.
            learnt_.unasked.learn(line->bytes);
        }
    }
}

bool ReplyReader::restCame() {
    if (held_) return true;
    if (std::optional<ReplyLines::Line> line = lines_.next()) {
        held_ = std::move(line);
        return true;
    }
    return promptCame();
}

bool ReplyReader::promptCame() {
    const std::string_view partial = lines_.partial();
    const std::string& prompt = framing_.prompt.empty() ? learnt_.prompt : framing_.prompt;
    return endsIn(partial, prompt) && partial.find_first_of("\r\n") == std::string_view::npos;
}

void ReplyReader::awaitRest(ReplySource& source) {
    restDue_ = false;
    const bool known = restShown_;  // declared, or shown before
    // The look behind a connection's first answer, where nobody framed the link, also
    // outlasts an instrument's own pause before its rest (Nagle's two writes of it): once
    // seen, a rest is known for the rest of the connection.
    const bool firstLook = std::exchange(firstAnswer_, false) && !known;
    const double trip = restCame() ? 0.0 : source.roundTrip();
    if (trip > 0) {
        const double look = std::max(reply_paths::kPathTrips * trip, kRestFloor);
        const PollDeadline wait(firstLook ? reply_paths::quietGap(trip) : look);
        while (!restCame()) {
            const std::string data = source.read(wait.secondsLeft());
            if (data.empty()) break;
            lines_.feed(data);
            stopPoint();
        }
    }
    if (framing_.end == ReplyFraming::End::Guessed && (held_ || lines_.holds())) restShown_ = true;
    // A rest known goes quietly. One first found, and owed answers that may be among what
    // came, are dropped and counted with what else waits.
    if (!known || owed_.count() > 0 || !restCame()) return;
    std::string rest = held_ ? std::exchange(held_, std::nullopt)->bytes : std::string();
    if (promptCame()) rest += lines_.takeWhole();
    logger_.debug("Dropped what followed the answer: {}", pysem::bytesRepr(rest));
}

bool ReplyReader::settle(ReplySource& source, double timeout) {
    const unsigned made = owed_.made();
    if (restDue_) awaitRest(source);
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
    // What is owed and a line still arriving share the wait before the write: one owed
    // window, or, where nothing is owed, the time-out of the command to go out, so the call
    // keeps its bound.
    const PollDeadline beforeWrite(std::max(owed_.count() > 0 ? owed_.window() : 0.0, timeout));
    awaitOwed(source, dropped);
    dropped += dropPartial(source, beforeWrite);
    if (dropped > 0) logStaleReplyDropped(logger_, dropped);
    return owed_.made() != made;
}

void ReplyReader::awaitOwed(ReplySource& source, std::size_t& dropped) {
    if (owed_.count() == 0) return;
    // One window of the owing command's at most: the time a call has to spare before its
    // write. What is owed after that is dropped from the command's own wait.
    const PollDeadline spare(owed_.window());
    while (owed_.open(logger_) && !spare.passed()) {
        const double window = owed_.secondsLeft();
        const double spareLeft = spare.secondsLeft();
        const unsigned made = owed_.made();
        const std::string data = source.read(std::min(window, spareLeft));
        // A command started inside the read (a signal handler's) may have taken what came
        // and left debts of its own: they have windows of their own, looked at again.
        if (owed_.made() != made) continue;
        if (data.empty()) {
            // Nothing came in the wait: the window closed, unless the spare time ran out first.
            if (window <= spareLeft) owed_.lapse(logger_);
            return;
        }
        dropped += dropUnread(data);
    }
}

std::size_t ReplyReader::dropPartial(ReplySource& source, const PollDeadline& beforeWrite) {
    std::size_t dropped = 0;
    // The prompt known is whole at once.
    if (promptCame()) {
        lines_.takeWhole();
        return dropped;
    }
    // Text begun and quiet since (a prompt) is whole: what comes next starts a line of its
    // own. Text still arriving is a line whose rest, when it comes, answers nothing. One still
    // arriving when the wait before the write is over is a stream that may never end: it
    // holds the command back no longer (a quiet gap is always looked for).
    const double gap = reply_paths::quietGap(source.roundTrip());
    const PollDeadline spare(std::max(gap, beforeWrite.secondsLeft()));
    while (dropped <= kMaxReply && reply_paths::unendedText(lines_.partial()) && !spare.passed()) {
        const std::string data = source.read(gap);
        if (data.empty()) {
            const std::string prompt = lines_.takeWhole();
            // Where nobody framed the link, that is the prompt its answers will end in.
            if (framing_.end == ReplyFraming::End::Guessed) {
                learnt_.prompt = prompt;
                restShown_ = true;
            }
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

HeardReply ReplyReader::await(ReplySource& source, std::string_view command,
                              const ReplyRules& rules) {
    ReplyWait wait(source, lines_, rules, command, logger_, onLine, &owed_);
    HeardReply heard;
    switch (framing_.end) {
        case ReplyFraming::End::Guessed:
            heard = reply_paths::awaitGuessed(wait, learnt_, held_);
            restShown_ = restShown_ || !learnt_.prompt.empty();
            break;
        case ReplyFraming::End::Quiet:
            heard = reply_paths::awaitQuiet(wait, framing_);
            break;
        case ReplyFraming::End::Line:
        case ReplyFraming::End::JsonResult:
            heard = reply_paths::awaitLine(wait, framing_);
            break;
    }
    if (heard.kind == HeardReply::Kind::Answer) {
        // A link nobody framed looks once, behind its first answer, for a rest.
        restDue_ = restShown_ || (firstAnswer_ && framing_.end == ReplyFraming::End::Guessed);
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

std::string ReplyReader::takeRest() {
    std::string rest = held_ ? std::exchange(held_, std::nullopt)->bytes : std::string();
    return rest + lines_.takeRest();
}

}  // namespace orv
