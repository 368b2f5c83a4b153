#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orv/links/poll_deadline.hpp"
#include "orv/links/reply_framing.hpp"
#include "orv/links/reply_lines.hpp"
#include "orv/links/reply_screen.hpp"
#include "orv/log/log.hpp"

namespace orv {

// Where a text link's reply bytes come from: a socket, a serial port.
class ReplySource {
public:
    virtual ~ReplySource() = default;
    // What has arrived, waiting at most `seconds` for the first byte; nothing when none came
    // in time (0: only what is there now). The link's own failures (a peer that closed) are
    // thrown.
    virtual std::string read(double seconds) = 0;
    // read() up to a deadline made before; `fresh`: made just before this read, with nothing
    // between (its first wait may take its whole span without a look at the clock).
    virtual std::string readBy(const PollDeadline& end, bool /*fresh*/) {
        return read(end.secondsLeft());
    }
};

struct ReplyRules {
    double timeout = 3.0;  // the silence that ends a wait for data
    // Blank lines that make an empty answer, each after `blankPause` (0: blank lines never do).
    int blankAnswers = 0;
    double blankPause = 0.0;
    bool refusalByte = false;  // a lone 0xFF is the instrument's refusal
};

// A lone 0xFF (after any NUL bytes): an instrument's refusal of the command.
bool isRefusal(std::string_view data);

// What came for a command.
struct HeardReply {
    enum class Kind {
        Answer,
        Silence,     // nothing but blank lines
        PassedOver,  // lines came, none of them an answer
        Refusal,
        TooLong,  // beyond the size bound; what is left of it is dropped before the next command
    };
    Kind kind = Kind::Silence;
    std::string answer;                     // as it came
    std::optional<std::string> unreadable;  // a line passed over that is no text
    // A line passed over that the instrument sent for the command ("busy"): on a link whose
    // answers are results, that was the write's answer.
    bool answeredOtherwise = false;
    // How much of the answer, from its start, was already found to be text (UTF-8): its
    // reader need not check that again.
    std::size_t textUpTo = 0;
    // When the wait for it began (just after the command went out).
    PollDeadline::Clock::time_point waitBegan{};
};

// The one reader of text replies for every text link (TCP and serial). A reply is what the
// instrument sent with it: a line to its end, a JSON document to its closing brace, and, unless
// the framing says one line, the lines that came in the same burst; the time-out counts
// silence, so a reply still arriving is gathered on up to the size bound. What cannot be the
// answer (blank, not text, the command's echo, the rest of an earlier line, a line that is no
// result where answers are results) is passed over. Text that no line end closes is complete
// once the instrument has been quiet for kQuietGap; after an answer it is a prompt, neither
// part of that answer nor the start of the next. An echo with nothing after it within the
// time-out is the answer (an echo acknowledgement).
//
// A command written more than once owes the answers to its further writes. The next command
// waits for them before it is written, for one time-out, or, from an instrument slower than
// that, as long as the command waited for its own answer and half a time-out more: any whole
// line that could be an answer pays one, whatever its text; what the wait does not bring is owed no
// more. So a re-send costs at most a wait, never another command's answer or failure.
class ReplyReader {
public:
    // Text without a line end is complete after this much quiet: above the 40 ms a peer's
    // delayed acknowledgement may hold a segment back, and a USB-serial adapter's 16 ms
    // latency timer with room for a loaded machine; a small share of any useful time-out.
    static constexpr double kQuietGap = 0.05;
    static constexpr std::size_t kMaxReply = ReplyLines::kMaxLine;

    ReplyReader(const log::Logger& logger, ReplyFraming framing) : logger_(logger) {
        setFraming(framing);
    }

    // How the instrument frames its answers: from the next command on.
    void setFraming(ReplyFraming framing) {
        framing_ = framing;
        lines_.takeDocuments(framing != ReplyFraming::Line);
    }

    // Before a command goes out: drops what waits unread, and, while answers are owed, first
    // waits for them (at most `rules.timeout`).
    void settle(ReplySource& source, const ReplyRules& rules);
    // Bytes read while no command waited (a greeting): their whole lines are dropped, the
    // line not yet ended by the next settle(). Returns their size.
    std::size_t dropUnread(std::string_view data);
    // The reply to `command` (the bytes it went out as).
    HeardReply await(ReplySource& source, std::string_view command, const ReplyRules& rules);
    // The next line, or, when `seconds` pass first, what came of one (a device may not end
    // its last line); none when nothing came. For lines no command asked for (a ready line).
    std::optional<std::string> lineOrWhatCame(ReplySource& source, double seconds);
    // The command `command` took its answer `waited` seconds after its first write;
    // `repeats` further writes of it owe answers.
    void owe(int repeats, std::string_view command, double waited);
    // A new stream (connection, raw reads): nothing of the old one follows.
    void reset() {
        lines_.reset();
        held_.reset();
    }
    // Nothing is owed any more (a port opened anew drops its input).
    void forget() { owed_ = 0; }
    int owed() const { return owed_; }
    // Whether anything read has not been taken yet.
    bool holds() { return held_ || lines_.holds(); }

    // Called for each line taken from the stream, with what it was to the command.
    std::function<void(const ReplyLines::Line&, LineVerdict)> onLine;

private:
    // The lines of the burst that came with the answer's first line.
    HeardReply gatherBurst(ReplySource& source, ReplyLines::Line first);
    // Whether answers are results: every line that is none is passed over.
    bool results() const { return framing_ == ReplyFraming::JsonResult; }
    // Whether a line dropped while answers are owed pays one of them.
    bool pays(const ReplyLines::Line& line) const;
    void dropLines();
    // The line not yet ended, before a command goes out; how many bytes more were read.
    std::size_t dropPartial(ReplySource& source);
    void dropRest();

    const log::Logger& logger_;
    ReplyFraming framing_ = ReplyFraming::Text;
    ReplyLines lines_;
    // A line read with an answer but no part of it (its repeat): dropped before the next
    // command, where it may pay an owed answer.
    std::optional<ReplyLines::Line> held_;
    int owed_ = 0;
    std::string owedCommand_;  // what those writes went out as: its echo pays nothing
    double owedWait_ = 0.0;    // how long the command that owes them waited for its answer
};

}  // namespace orv
