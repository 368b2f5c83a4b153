#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv/links/reply_framing.hpp"
#include "orv/links/reply_lines.hpp"
#include "orv/links/reply_wait.hpp"

// How a reply is taken, one path per framing. Each ends within its wait's bound; none takes
// a pause inside a line, or inside a JSON document, for the end of an answer.
namespace orv::reply_paths {

// Text without a line end is complete after this much quiet: above the 40 ms a peer's
// delayed acknowledgement may hold a segment back, and a USB-serial adapter's 16 ms latency
// timer with room for a loaded machine; a small share of any useful time-out.
inline constexpr double kQuietGap = 0.05;

// What a peer sends comes up to a round trip later over a far path (a VPN, a remote lab) than
// over loopback: a Nagle peer sends what it held back once the acknowledgement of its last
// segment has come back, and a peer answering the connect hears it half a round trip late.
// So every window a peer's bytes are awaited in is widened by this many of the path's
// smoothed round trips (seconds); two are room for the path's jitter.
inline constexpr double kPathTrips = 2.0;
inline double onPath(double seconds, double roundTrip) { return seconds + kPathTrips * roundTrip; }

// The quiet gap on a path of this round trip: a shorter pause is no end.
inline double quietGap(double roundTrip) { return onPath(kQuietGap, roundTrip); }

// Text begun without its line end yet, whole to its last character, which may be all the
// instrument sends.
bool unendedText(std::string_view partial);

// Lines a link has seen in some role, the most recent few, compared without their blanks.
class RecentLines {
public:
    bool has(std::string_view line) const;
    void learn(std::string_view line);
    void forget(std::string_view line);

private:
    static constexpr std::size_t kKept = 8;  // the oldest is forgotten first
    std::vector<std::string> lines_;
};

// What a link nobody framed has seen of its instrument, so that a guess costs time once.
struct GuessedLink {
    bool endsNoLine = false;        // an answer came without a line end: text ends at a gap
    bool answersAfterEcho = false;  // an answer came after its echo: an echo is never one
    bool echoes = false;            // commands come back: what comes before the echo is older
    std::string prompt;             // the text seen after answers without a line end
    // Lines that came while no command waited (a status line after answers, a heartbeat):
    // met again before an answer, they are passed over; after one, they end it.
    RecentLines unasked;
    // Lines that began replies of more than one line: alone, more may follow them.
    RecentLines heads;
};

// Framed by lines (or JSON results): the first line that may be the answer is it. Text not
// ended by a line end when the silence passes is no answer, unless the stream ended.
HeardReply awaitLine(ReplyWait& wait, const ReplyFraming& framing);

// Text that no line end closes: whole after a quiet gap, or at once where it ends in the
// instrument's prompt.
HeardReply awaitQuiet(ReplyWait& wait, const ReplyFraming& framing);

// Nobody framed the link: a line, a JSON document, a listing sent at once, or unended text
// (at the silence, until the instrument has shown it ends no line; then at a quiet gap). An
// echo is the answer only when the silence follows it, and never from an instrument that
// answered after its echo. What may be no answer of this command (a line the link saw come
// unasked, what comes before the echo of an instrument that echoes) is passed over, and is
// the answer only when the silence follows it. `held`: a line read with the answer and no
// part of it (its repeat, a line that came unasked before).
HeardReply awaitGuessed(ReplyWait& wait, GuessedLink& learnt,
                        std::optional<ReplyLines::Line>& held);

}  // namespace orv::reply_paths
