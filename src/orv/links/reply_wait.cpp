#include "orv/links/reply_wait.hpp"

#include <algorithm>
#include <utility>

#include "orv/base/clock.hpp"
#include "orv/base/stop.hpp"
#include "orv/links/stale_reply.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/text/unicode.hpp"

namespace orv {

namespace {

constexpr std::uint8_t kRefusal = 0xFF;  // the instrument's answer to a command it rejects

// Whether a line's text (its line end left out) is beyond the size bound: such a line fails
// as one still arriving does, whether or not its end came in the read that crossed the bound.
bool beyondBound(const ReplyLines::Line& line) {
    const std::size_t text_end = line.bytes.find_last_not_of("\r\n");
    return text_end != std::string::npos && text_end >= ReplyLines::kMaxLine;
}

double boundOf(const ReplyRules& rules) { return rules.bound > 0 ? rules.bound : rules.timeout; }

}  // namespace

bool isRefusal(std::string_view data) {
    data.remove_prefix(std::min(data.find_first_not_of('\0'), data.size()));
    return data.size() == 1 && static_cast<std::uint8_t>(data[0]) == kRefusal;
}

ReplyWait::ReplyWait(ReplySource& source, ReplyLines& lines, const ReplyRules& rules,
                     std::string_view command, const log::Logger& logger, const OnLine& onLine,
                     OwedAnswers* owed)
    : source_(source),
      lines_(lines),
      rules_(rules),
      command_(command),
      logger_(logger),
      onLine_(onLine),
      owed_(owed),
      silence_(std::min(rules.timeout, boundOf(rules))) {
    heard_.waitBegan = silence_.made();
}

ScreenedLine ReplyWait::screenNext(bool results, bool echoes) {
    for (;;) {
        std::optional<ReplyLines::Line> line = lines_.next();
        if (!line) return {};
        if (beyondBound(*line)) return {ScreenedLine::Kind::TooLong, {}};
        const LineVerdict verdict =
            screenLine(*line, echoes ? command_ : std::string_view(), results);
        if (onLine_) onLine_(*line, verdict);
        if (verdict == LineVerdict::Answer) {
            // An earlier command's answer is no reply to this one, not even one passed over.
            if (owed_ && owed_->open(logger_) && owed_->take(*line, results, logger_)) continue;
            return {ScreenedLine::Kind::Answer, std::move(*line)};
        }
        logPassedOver(logger_, verdict, line->bytes, command_);
        if (verdict == LineVerdict::Echo) return {ScreenedLine::Kind::Echo, std::move(*line)};
        if (verdict == LineVerdict::Blank) {
            if (blankMakesEmpty(*line)) return {ScreenedLine::Kind::Empty, {}};
            continue;
        }
        notePassedOver(*line, verdict);
    }
}

void ReplyWait::notePassedOver(const ReplyLines::Line& line, LineVerdict verdict) {
    heard_.kind = HeardReply::Kind::PassedOver;
    if (verdict == LineVerdict::NotText) heard_.unreadable = line.bytes;
}

bool ReplyWait::blankMakesEmpty(const ReplyLines::Line& line) {
    if (rules_.blankAnswers == 0) return false;
    // A blank line with more behind it costs nothing: the instrument has answered on.
    if (lines_.holds() || moreNow()) return false;
    // Alone, it may mean the instrument has not answered yet; enough of them make the answer
    // empty, as an instrument's blank replies always did.
    logger_.debug("retry due to zero size of recv_data: {}", pysem::bytesRepr(line.bytes));
    clock().sleep(checkedPause(rules_.blankPause));
    return ++blanks_ >= rules_.blankAnswers && !moreNow();
}

void ReplyWait::restartSilenceIfArriving() {
    // Bytes of a line still arriving keep the wait alive; whole lines passed over do not.
    if (!std::exchange(arrived_, false) || !lines_.holds()) return;
    const double left = boundOf(rules_) - Stopwatch(heard_.waitBegan).seconds();
    silence_ = PollDeadline(std::min(rules_.timeout, left));
    fresh_ = true;
}

bool ReplyWait::more() {
    restartSilenceIfArriving();
    const bool fresh = std::exchange(fresh_, false);
    return take(source_.readBy(silence_, fresh));
}

bool ReplyWait::moreWithin(double gap) {
    restartSilenceIfArriving();
    fresh_ = false;
    return take(source_.read(std::min(silence_.secondsLeft(), gap)));
}

bool ReplyWait::moreNow() { return take(source_.read(0)); }

bool ReplyWait::take(std::string data) {
    if (data.empty()) {
        // The stream's end closes the line it cut: what came of it is what the instrument
        // sent before it closed (a refusal stays the byte it is).
        if (!source_.ended() || closed_ || !lines_.holds()) return false;
        closed_ = true;
        if (!(rules_.refusalByte && isRefusal(lines_.partial()))) lines_.feed("\n");
        return true;
    }
    lines_.feed(data);
    arrived_ = true;
    // A reply still arriving never lets a wait run out its slice, where a stop is asked
    // for: it is asked for here.
    stopPoint();
    return true;
}

HeardReply ReplyWait::answer(std::string bytes, bool screened) {
    HeardReply heard{HeardReply::Kind::Answer, std::move(bytes), {}};
    if (screened) heard.textUpTo = heard.answer.size();
    heard.waitBegan = heard_.waitBegan;
    return heard;
}

HeardReply ReplyWait::tooLong() {
    dropRest();
    return failure(HeardReply::Kind::TooLong);
}

HeardReply ReplyWait::failure(HeardReply::Kind kind) {
    HeardReply heard{kind, {}, {}};
    heard.waitBegan = heard_.waitBegan;
    return heard;
}

std::optional<HeardReply> ReplyWait::refusedOrTooLong() {
    if (rules_.refusalByte && isRefusal(lines_.partial())) {
        dropRest();
        return failure(HeardReply::Kind::Refusal);
    }
    if (lines_.tooLong()) return tooLong();
    return std::nullopt;
}

HeardReply ReplyWait::unanswered() {
    const std::string_view partial = lines_.partial();
    if (!pysem::strip(partial).empty()) {
        heard_.kind = HeardReply::Kind::PassedOver;
        if (unicode::firstUtf8Fault(partial)) heard_.unreadable = std::string(partial);
    }
    return heard_;
}

void ReplyWait::dropRest() {
    const std::size_t dropped = lines_.takeRest().size();
    if (dropped > 0) logStaleReplyDropped(logger_, dropped);
}

}  // namespace orv
