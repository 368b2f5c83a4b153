#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// The answers an instrument still owes for a command written to it more than once: the
// command took the first answer that came, and each further write will be answered again.
// Such an answer must not pass for the next command's, so the next command drops it when it
// comes after its own write: nothing there tells the two apart, and it fails rather than
// take either when its own answer does not follow. The repeat may also come before the next
// command goes out (a user pausing between commands, a loaded machine), among what the link
// drops unread: a whole line identical to the answer the command took is its repeat there,
// and pays what is owed, so the next command does not drop its own answer for it. Any other
// line dropped unread pays nothing: an instrument's heartbeat or status line must not settle
// the debt while the repeat is still on its way, to be taken for a later command's answer.
// The answer to an earlier write may also be dropped before the command is written again
// (a serial bridge delivering it on the new connection's first moments): that write owes
// nothing more. A command stopped before its answer still owes the answers to its writes,
// of a text not known: only answers read after a later write pay them.
class OwedAnswers {
public:
    // The command took `answer` (a line as it came) after `repeats` further writes of it.
    void owe(int repeats, std::string_view answer);
    // An answer read after the next command's write: true when it is owed, and so dropped.
    bool payWithAnswer();
    // The command was stopped after `writes` writes, before it took an answer.
    void oweUnheard(int writes);
    // Bytes dropped before the next command's write, in the order they came.
    void dropped(std::string_view data);
    // A command goes out, after `earlierWrites` writes of it that went unanswered; what
    // follows is read as its reply.
    void writing(int earlierWrites);
    // A new connection or port, or a command that failed for an owed answer: nothing owed
    // follows.
    void forget();
    int count() const { return count_; }

private:
    void endOfDroppedLine();
    void clearLine();
    int heardBefore(const std::string& answer) const;

    int count_ = 0;
    std::string answer_;        // the answer taken, without its blanks and line end
    std::string line_;          // the dropped line not yet ended
    bool lineTooLong_ = false;  // that line cannot be the answer: it is longer than it
    // Lines dropped since the command's first write, without blanks: the answers to its
    // earlier writes may be among them. Bounded: a chatty peer must not grow it.
    std::vector<std::string> heard_;
};

}  // namespace orv
