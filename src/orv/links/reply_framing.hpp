#pragma once

#include <string>

namespace orv {

// How an instrument frames its text answers and what it sends besides them, as its driver
// knows it. Lines end at CR, LF or CR LF, whichever the instrument writes.
struct ReplyFraming {
    enum class End {
        // Nobody said: a line, a JSON document over as many lines as it spans, a line and the
        // lines sent with it (a listing), or text that no line end closes, told apart by what
        // comes. A guess may cost time, never an answer.
        Guessed,
        // One line each, whatever comes with it: a line that starts with "{" is a line too.
        Line,
        // One JSON result (an object holding a RetCode) each; every other line is a status
        // line, no answer.
        JsonResult,
        // Text that no line end closes: whole once the instrument has been quiet a while.
        Quiet,
    };
    enum class Echo {
        None,          // the command never comes back: a line like it is the answer
        BeforeAnswer,  // each command comes back before its answer, and is never one
        IsAnswer,      // each command comes back as its only answer (an acknowledgement)
    };

    End end = End::Guessed;
    Echo echo = Echo::None;
    std::string prompt;       // written after each answer, without a line end ("> ")
    bool statusLine = false;  // a line written after each answer ("READY")

    static ReplyFraming guessed() { return {}; }
    static ReplyFraming lines() { return ending(End::Line); }
    static ReplyFraming jsonResults() { return ending(End::JsonResult); }
    static ReplyFraming ending(End end) {
        ReplyFraming framing;
        framing.end = end;
        return framing;
    }

    // Whether something follows each answer, to be waited for before the next command.
    bool restAfterAnswer() const { return statusLine || !prompt.empty(); }
    bool operator==(const ReplyFraming&) const = default;
};

}  // namespace orv
