#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orv/links/owed_answers.hpp"
#include "orv/links/poll_deadline.hpp"
#include "orv/links/reply_lines.hpp"
#include "orv/links/reply_screen.hpp"
#include "orv/log/log.hpp"

namespace orv {

// Where a text link's reply bytes come from: a socket, a serial port.
class ReplySource {
public:
    virtual ~ReplySource() = default;
    // What has arrived, waiting at most `seconds` for the first byte; nothing when none came
    // in time (0: only what is there now) or the stream has ended. The link's own failures
    // are thrown.
    virtual std::string read(double seconds) = 0;
    // read() up to a deadline made before; `fresh`: made just before this read, with nothing
    // between (its first wait may take its whole span without a look at the clock).
    virtual std::string readBy(const PollDeadline& end, bool /*fresh*/) {
        return read(end.secondsLeft());
    }
    // Whether the stream has ended (the peer closed): nothing more will come.
    virtual bool ended() const { return false; }
    // The path's smoothed round trip in seconds, as the system measures it; 0 when unknown.
    virtual double roundTrip() { return 0.0; }
};

struct ReplyRules {
    double timeout = 3.0;  // the silence that ends a wait for data
    // The whole wait's bound, however data keeps coming: a reply still arriving is gathered
    // on until then (0: one time-out).
    double bound = 0.0;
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
    // How much of the answer, from its start, was already found to be text (UTF-8): its
    // reader need not check that again.
    std::size_t textUpTo = 0;
    // When the wait for it began (just after the command went out).
    PollDeadline::Clock::time_point waitBegan{};
    bool streamEnded = false;  // the peer closed the stream it came on
};

// A line taken from the stream for a command, once screened.
struct ScreenedLine {
    enum class Kind {
        None,     // the lines that came are used up
        Answer,   // a line that may be the answer
        Echo,     // the command itself
        Empty,    // enough blank lines alone to make an empty answer
        TooLong,  // a line beyond the size bound
    };
    Kind kind = Kind::None;
    ReplyLines::Line line;
};

// One command's wait for its reply, which every framing's reader shares: the stream cut into
// lines and screened, and the silence that ends the wait. The time-out counts silence from
// the command, and from each byte of a line still arriving; lines passed over do not restart
// it, and the whole wait ends at the rules' bound however data keeps coming.
class ReplyWait {
public:
    using OnLine = std::function<void(const ReplyLines::Line&, LineVerdict)>;

    // `owed`: answers an earlier command's writes still owe, which come before this one's.
    ReplyWait(ReplySource& source, ReplyLines& lines, const ReplyRules& rules,
              std::string_view command, const log::Logger& logger, const OnLine& onLine,
              OwedAnswers* owed = nullptr);

    // The next line that may be the answer, or the command's echo; the lines passed over on
    // the way, and those that pay owed answers, are logged and noted. `results`: only a JSON
    // result may be an answer; `echoes`: a line like the command is its echo, not a line like
    // any other.
    ScreenedLine screenNext(bool results, bool echoes);

    // More bytes, fed to the lines: waiting at most for the silence, or `gap` of quiet where
    // given; false when none came (or the stream ended).
    bool more();
    bool moreWithin(double gap);
    bool moreNow();  // only what is there now
    double roundTrip() { return source_.roundTrip(); }

    ReplyLines& lines() { return lines_; }
    std::string_view command() const { return command_; }
    const log::Logger& logger() const { return logger_; }

    // What the wait comes to: an answer (`screened`: a line found to be text), or what was
    // passed over.
    HeardReply answer(std::string bytes, bool screened);
    // A reply beyond the size bound: what came of it is dropped.
    HeardReply tooLong();
    // No answer: what came is noted (the rest of a line not yet ended too).
    HeardReply unanswered();
    // The refusal byte, or a line beyond the bound, where the stream stands.
    std::optional<HeardReply> refusedOrTooLong();

private:
    HeardReply failure(HeardReply::Kind kind);  // a refusal, a reply beyond the bound
    bool take(std::string data);
    void restartSilenceIfArriving();
    void notePassedOver(const ReplyLines::Line& line, LineVerdict verdict);
    bool blankMakesEmpty(const ReplyLines::Line& line);
    void dropRest();

    ReplySource& source_;
    ReplyLines& lines_;
    const ReplyRules& rules_;
    std::string_view command_;
    const log::Logger& logger_;
    const OnLine& onLine_;
    OwedAnswers* owed_;
    PollDeadline silence_;
    bool fresh_ = true;     // nothing read since the silence began
    bool arrived_ = false;  // bytes came since the silence began
    int blanks_ = 0;        // blank lines alone, each after a pause
    HeardReply heard_;      // what was passed over
    bool closed_ = false;   // the stream's end closed the line it cut
};

}  // namespace orv
