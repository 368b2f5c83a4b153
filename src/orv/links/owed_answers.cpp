#include "orv/links/owed_answers.hpp"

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

}  // namespace

void OwedAnswers::owe(int repeats, std::string_view answer) {
    if (repeats <= 0) return;
    count_ += repeats;
    answer_ = std::string(trimmed(answer));
    writing();
}

bool OwedAnswers::payWithAnswer() {
    if (count_ == 0) return false;
    --count_;
    return true;
}

void OwedAnswers::dropped(std::string_view data) {
    // An empty answer is blank lines, which any instrument may send: none of them is its repeat.
    if (count_ == 0 || answer_.empty()) return;
    for (char c : data) {
        if (c == '\r' || c == '\n') {
            endOfDroppedLine();
        } else if (line_.size() < answer_.size() + kBlankRoom) {
            line_.push_back(c);
        } else {
            lineTooLong_ = true;
        }
    }
}

void OwedAnswers::endOfDroppedLine() {
    if (count_ > 0 && !lineTooLong_ && trimmed(line_) == answer_) --count_;
    line_.clear();
    lineTooLong_ = false;
}

void OwedAnswers::writing() {
    line_.clear();
    lineTooLong_ = false;
}

void OwedAnswers::forget() {
    count_ = 0;
    answer_.clear();
    writing();
}

}  // namespace orv
