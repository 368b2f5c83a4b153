#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// Text begun without its line end yet, whole to its last character, which may be all the
// instrument sends.
bool unendedText(std::string_view partial);

// What a link nobody framed has seen of its instrument, so that a guess costs time once.
struct GuessedLink {
    bool endsNoLine = false;        // an answer came without a line end: text ends at a gap
    bool answersAfterEcho = false;  // an answer came after its echo: an echo is never one
    std::string prompt;             // the text seen after answers without a line end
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
// answered after its echo. `held`: a repeat of the answer read with it.
HeardReply awaitGuessed(ReplyWait& wait, GuessedLink& learnt,
                        std::optional<ReplyLines::Line>& held);

}  // namespace orv::reply_paths
