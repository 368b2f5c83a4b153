#pragma once

namespace orv {

// How an instrument frames its text answers, as its driver knows it.
enum class ReplyFraming {
    // Not known: a line, a JSON document over as many lines as it spans, or a line and the
    // lines sent with it (a listing).
    Text,
    // One line each, whatever comes with it: a line that starts with "{" is a line too.
    Line,
    // One JSON result (an object holding a RetCode) each; every other line is no answer.
    JsonResult,
};

}  // namespace orv
