#pragma once

#include <string>
#include <string_view>

#include "orv/links/poll_deadline.hpp"
#include "orv/links/reply_lines.hpp"
#include "orv/log/log.hpp"

namespace orv {

// The answers an instrument still owes to an earlier command's further writes. An instrument
// answers its writes in turn, each about as long after the one before as a write of it has
// taken to be answered: so each owed answer has a window of its own, opened when the one
// before it came, as long as the slowest answer the instrument has shown (an instrument that
// answers some writes late answers the next ones as late). Any line that could be an answer pays
// one, whatever its text (a fresh reading differs from the answer taken). A window that closes with
// nothing means the instrument dropped those writes, and nothing is owed any more.
//
// The wait before a command's write is bounded by the time its call has to spare; a window
// still open then goes on into the command's own wait, whose lines pay what is owed first:
// the instrument sends the command's answer after them. Where that guess is wrong (writes the
// instrument dropped), the command loses time, not its answer: it writes again.
class OwedAnswers {
public:
    // `repeats` further writes of `command` (the bytes it went out as) owe answers; the
    // command's own came `waited` seconds after its first write (or, unanswered, it waited
    // that long), with `timeout` as time-out.
    void owe(int repeats, std::string_view command, double waited, double timeout);
    // Nothing is owed any more, and the instrument's pace is to be learnt anew (a port opened
    // anew drops its input; the device behind it may have restarted).
    void forget() {
        count_ = 0;
        slowest_ = 0.0;
    }
    int count() const { return count_; }
    // How many debts were ever made: a change shows one made inside a wait (a signal
    // handler's command).
    unsigned made() const { return made_; }

    // The wait given to one owed answer.
    double window() const { return window_; }
    // Whether an answer is owed and its window is open; one that closed with nothing ends
    // the debt (lapse()).
    bool open(const log::Logger& logger);
    double secondsLeft() const { return by_.secondsLeft(); }
    // The window closed with nothing: the instrument dropped those writes, and the wait of
    // the command that owed them is no pace of the instrument's. Logged.
    void lapse(const log::Logger& logger);

    // Whether `line` pays an owed answer: then it is dropped with a warning, and the next owed
    // answer's window opens. `results`: on the link only a JSON result is an answer.
    bool take(const ReplyLines::Line& line, bool results, const log::Logger& logger);

private:
    int count_ = 0;
    unsigned made_ = 0;
    double slowest_ = 0.0;  // the longest an owing command waited for its answer
    std::string command_;   // what the owing writes went out as: its echo pays nothing
    double window_ = 0.0;
    PollDeadline by_{0.0};  // the next owed answer's window
};

}  // namespace orv
