#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orv/links/owed_answers.hpp"
#include "orv/links/poll_deadline.hpp"
#include "orv/links/reply_framing.hpp"
#include "orv/links/reply_lines.hpp"
#include "orv/links/reply_paths.hpp"
#include "orv/links/reply_screen.hpp"
#include "orv/links/reply_wait.hpp"
#include "orv/log/log.hpp"

namespace orv {

// The one reader of text replies for every text link (TCP and serial). A reply is what the
// instrument sent with it, taken as its framing says (reply_paths.hpp: a line, a JSON
// result, quiet-ended text, or, where nobody framed the link, a guess that may cost time but
// never an answer). What cannot be the answer (blank, not text, the command's echo, the rest
// of an earlier line, a line that is no result where answers are results) is passed over.
//
// What follows an answer (a status line, a prompt) is its rest: once a connection has shown
// one, or its framing declares one, the next command waits for it for two of the path's round
// trips before it goes out, and drops it, so that a rest held back under Nagle answers no
// later command.
//
// A command written more than once owes the answers to its further writes (owed_answers.hpp).
// The next command waits for them before it is written, each in its own window, and for those
// still owed when its wait runs out drops them from its own wait. So a re-send costs time,
// never another command's answer or failure.
class ReplyReader {
public:
    static constexpr std::size_t kMaxReply = ReplyLines::kMaxLine;

    ReplyReader(const log::Logger& logger, ReplyFraming framing) : logger_(logger) {
        setFraming(std::move(framing));
    }

    // How the instrument frames its answers: from the next command on.
    void setFraming(ReplyFraming framing);

    // Before a command goes out: waits for the rest of the last answer where one is due,
    // drops what waits unread, and, while answers are owed, first waits for them, one window
    // of theirs at most. True when a command started inside it (a signal handler's) left
    // answers owed: then it is settled again. `timeout` is the time-out of the command about
    // to go out: the longest a line still arriving holds it back where nothing is owed.
    bool settle(ReplySource& source, double timeout);
    // Bytes read while no command waited (a greeting): their whole lines are dropped, the
    // line not yet ended by the next settle(). Returns their size.
    std::size_t dropUnread(std::string_view data);
    // The reply to `command` (the bytes it went out as).
    HeardReply await(ReplySource& source, std::string_view command, const ReplyRules& rules);
    // The next line, or, when `seconds` pass first, what came of one (a device may not end
    // its last line); none when nothing came. For lines no command asked for (a ready line).
    std::optional<std::string> lineOrWhatCame(ReplySource& source, double seconds);
    // What was read and not taken yet, handed over (to be dropped).
    std::string takeRest();
    // The command `command` took its answer `waited` seconds after its first write, with
    // `timeout` as its time-out; `repeats` further writes of it owe answers.
    void owe(int repeats, std::string_view command, double waited, double timeout);
    // A new stream (connection, raw reads): nothing of the old one follows.
    void reset();
    // Nothing is owed any more (a port opened anew drops its input).
    void forget() { owed_.forget(); }
    int owed() const { return owed_.count(); }
    // Whether anything read has not been taken yet, or a rest is still due.
    bool holds() { return held_ || restDue_ || lines_.holds(); }

    // Called for each line taken from the stream, with what it was to the command.
    std::function<void(const ReplyLines::Line&, LineVerdict)> onLine;

private:
    void dropLines();
    void awaitOwed(ReplySource& source, std::size_t& dropped);
    // The rest due after the last answer: waited for, then dropped.
    void awaitRest(ReplySource& source);
    bool restCame();
    bool promptCame();  // the text not yet ended is the prompt, and nothing before it
    // The line not yet ended, before a command goes out, waited for until `beforeWrite` (a
    // quiet gap at least); how many bytes more were read.
    std::size_t dropPartial(ReplySource& source, const PollDeadline& beforeWrite);

    const log::Logger& logger_;
    ReplyFraming framing_;
    ReplyLines lines_;
    // A line read with an answer but no part of it (its repeat): dropped before the next
    // command, where it may pay an owed answer.
    std::optional<ReplyLines::Line> held_;
    reply_paths::GuessedLink learnt_;
    // The connection has shown a rest after its answers; the last answer's rest is due;
    // the connection's first answer is yet to be looked behind for one.
    bool restShown_ = false;
    bool restDue_ = false;
    bool firstAnswer_ = true;
    OwedAnswers owed_;
};

}  // namespace orv
