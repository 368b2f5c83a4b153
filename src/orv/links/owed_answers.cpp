#include "orv/links/owed_answers.hpp"

#include <algorithm>

#include "orv/links/reply_screen.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv {

void OwedAnswers::owe(int repeats, std::string_view command, double waited, double timeout) {
    if (repeats <= 0) return;
    count_ += repeats;
    ++made_;
    command_ = command;
    // An instrument slower than the time-out answers the further writes as slowly as it has
    // answered any; half a time-out more is the room for its pace to vary.
    slowest_ = std::max(slowest_, waited);
    window_ = std::max(timeout, slowest_ + timeout / 2);
    by_ = PollDeadline(window_);
}

bool OwedAnswers::open(const log::Logger& logger) {
    if (count_ > 0 && by_.passed()) lapse(logger);
    return count_ > 0;
}

void OwedAnswers::lapse(const log::Logger& logger) {
    if (count_ == 0) return;
    logger.info("{} answers owed did not come: none is owed any more", count_);
    count_ = 0;
    // Writes it dropped showed no pace of the instrument's.
    slowest_ = 0.0;
}

bool OwedAnswers::take(const ReplyLines::Line& line, bool results, const log::Logger& logger) {
    if (count_ == 0 || screenLine(line, command_, results) != LineVerdict::Answer) return false;
    --count_;
    by_ = PollDeadline(window_);
    logger.warning("Dropped an answer owed to an earlier command: {}",
                   pysem::bytesRepr(line.bytes));
    return true;
}

}  // namespace orv
