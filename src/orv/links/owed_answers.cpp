#include "orv/links/owed_answers.hpp"

#include <algorithm>

namespace orv {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

std::string_view trimmed(std::string_view line) {
    const std::size_t first = line.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
}

// Room for blanks around a repeated answer: a line longer than the answer by more is not it.
constexpr std::size_t kBlankRoom = 256;
// What is kept of the lines dropped while a command is retried, before its answer is known:
// a few retries' worth of lines, none longer than an answer is likely to be.
constexpr std::size_t kHeardLines = 16;
constexpr std::size_t kHeardLineSize = 4096;

}  // namespace

void OwedAnswers::owe(int repeats, std::string_view answer) {
    const std::string taken(trimmed(answer));
    // Answers to its earlier writes that came before its last write are paid already.
    if (!taken.empty()) repeats -= std::min(repeats, heardBefore(taken));
    heard_.clear();
    clearLine();
    if (repeats <= 0) return;
    count_ += repeats;
    answer_ = taken;
}

void OwedAnswers::oweUnheard(int writes) {
    heard_.clear();
    clearLine();
    if (writes <= 0) return;
    // A line like an earlier answer tells nothing of these: none dropped unread pays them.
    answer_.clear();
    count_ += writes;
}

int OwedAnswers::heardBefore(const std::string& answer) const {
    return static_cast<int>(std::count(heard_.begin(), heard_.end(), answer));
}

bool OwedAnswers::payWithAnswer() {
    if (count_ == 0) return false;
    --count_;
    return true;
}

void OwedAnswers::dropped(std::string_view data) {
    const std::size_t room = std::max(answer_.size(), kHeardLineSize) + kBlankRoom;
    for (char c : data) {
        if (c == '\r' || c == '\n') {
            endOfDroppedLine();
        } else if (line_.size() < room) {
            line_.push_back(c);
        } else {
            lineTooLong_ = true;
        }
    }
}

void OwedAnswers::endOfDroppedLine() {
    const std::string_view line = trimmed(line_);
    // An empty answer is blank lines, which any instrument may send: none of them is its repeat.
    const bool repeat = count_ > 0 && !answer_.empty() && !lineTooLong_ && line == answer_;
    if (repeat) {
        --count_;
    } else if (!line.empty() && !lineTooLong_ && line.size() <= kHeardLineSize &&
               heard_.size() < kHeardLines) {
        heard_.emplace_back(line);
    }
    clearLine();
}

void OwedAnswers::writing(int earlierWrites) {
    // What was dropped before a command's first write answered earlier commands only.
    if (earlierWrites == 0) heard_.clear();
    clearLine();
}

void OwedAnswers::clearLine() {
    line_.clear();
    lineTooLong_ = false;
}

void OwedAnswers::forget() {
    count_ = 0;
    answer_.clear();
    heard_.clear();
    clearLine();
}

}  // namespace orv
