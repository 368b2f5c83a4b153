#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

// Reply bytes as they arrive, over as many reads as they take, cut into lines. A line ends at
// CR, LF or CR LF (a CR LF split between two reads is still one line end); a line that starts
// with "{" is a JSON document and ends at the brace that closes it, over as many lines as it
// spans (pretty-printed), so a document sent without a line end is whole at once (unless more
// than blanks has already come after it on that line: then the line, like `json.loads` of it,
// is more than the document). A document goes on past a line end only where a pretty-printer
// breaks one: after "{", "[" or ",", or before "}" or "]"; a line end anywhere else, or inside a
// string, or a "{" at the very start of the next line, shows a broken line, which then ends
// there and cannot swallow the lines after it.
// Instruments differ in their line ends, and a reply that arrives in pieces (an instrument
// holding bytes under Nagle, a serial line at 115200 baud) must not be taken by its first piece.
//
// The reader keeps, from one exchange to the next, where the stream stands: after a CR or a
// document, the LF or line end that may still come belongs to what came before; and when
// bytes dropped before a command, or an answer taken at the time-out without its line end,
// stopped inside a line of text, the rest of that line, when it comes, is marked as such
// instead of passing for the next command's answer.
class ReplyLines {
public:
    // A line longer than this fails the exchange: a peer that never ends a line must not take
    // the process's memory.
    static constexpr std::size_t kMaxLine = std::size_t{1} << 20;

    struct Line {
        std::string bytes;           // with its line end, as it came
        bool restOfEarlier = false;  // the end of a line whose start was dropped before
    };

    // Text as an instrument writes its lines: UTF-8 without control characters (a piece may
    // stop inside a character). Binary replies (a 0x00 acknowledgement, the 0xFF refusal) are
    // not, and never leave a line open.
    static bool isText(std::string_view data);

    // Whether a line that starts with "{" is a JSON document (the default), or a line like any
    // other, for an instrument whose every answer is one line.
    void takeDocuments(bool documents) { documents_ = documents; }

    void feed(std::string_view data);
    // The next whole line; none while the current one has not ended.
    std::optional<Line> next();

    // What has come of the line not yet ended (line ends that belong to the previous line
    // left out).
    std::string_view partial();
    // Whether anything read has not been taken as a line yet.
    bool holds() { return !partial().empty(); }
    // Whether that line may be an answer when nothing ends it: not when it began before what
    // was dropped ended. After an answer taken without its line end it may: an instrument
    // that ends no line sends every answer so.
    bool partialMayBeAnswer() const { return earlier_ != Earlier::StartedBefore; }
    bool tooLong() const { return buf_.size() - start_ > kMaxLine; }
    // Whether the line not yet ended is a JSON document still open.
    bool inDocument() const { return document_; }
    // Whether that document has a line end only a closing bracket after it would continue.
    bool brokenUnlessClosed() const { return document_ && openBreak_ != std::string::npos; }
    // Nothing came after that line end: the document was a broken line, which ends there.
    void endAtBreak();
    // Ends the line not yet ended as it stands, whole (a console's prompt after an answer):
    // what comes next starts a line of its own.
    std::string takeWhole();

    // Ends an exchange: hands over what was read beyond its answer, for the caller to drop,
    // and notes whether that stopped inside a line of text.
    std::string takeRest();
    // Ends an exchange whose answer is what came of a line nothing ended within the time-out:
    // the rest of that line, when a line end comes with it, is no later command's answer.
    std::string takeUnended();
    // Bytes dropped unread (what waited before a command was written): when they stop inside
    // a line of text, the rest of that line is marked when it comes.
    void dropped(std::string_view data);
    // A new connection or a reopened port: nothing of the old stream follows.
    void reset();

private:
    enum class Owed { None, LfAfterCr, LineEnd };
    // What the current line may be the rest of: a line whose start was no answer of the
    // command reading it (bytes dropped before it, a document's line), or an answer taken
    // at the time-out without its line end.
    enum class Earlier { None, StartedBefore, UnendedAnswer };

    void skipOwedLineEnd();
    // Where the current line ends, scanning on from where the last call stopped; npos while it
    // has not ended. `document` tells an object's closing brace (the index past it) from a
    // line end (the index of the CR or LF).
    std::size_t findEnd(bool& document);
    // Whether what has come after a document's closing brace holds more than blanks before
    // the line's end: then the line, not the document, is what the peer sent.
    bool moreFollowsOnLine(std::size_t from) const;
    void beginLine(Earlier earlier);
    void compact();

    std::string buf_;
    std::size_t start_ = 0;    // where the current line starts in buf_
    std::size_t scanned_ = 0;  // how far the current line has been scanned
    Owed owed_ = Owed::None;   // a line end that belongs to the line already taken
    Earlier earlier_ = Earlier::None;
    bool afterDocument_ = false;  // the line before ended at a document's brace, not a line end
    bool documents_ = true;

    // The current line, once its first character other than a blank has been seen: whether it
    // is a JSON object, and where the scan stands inside it.
    bool decided_ = false;
    bool document_ = false;
    int depth_ = 0;
    char quote_ = 0;  // the quote of the string being scanned; 0 outside strings
    bool escaped_ = false;
    char lastSignificant_ = 0;  // the document's last character other than a blank
    // A line end inside the document that only a closing "}" or "]" after it would continue.
    std::size_t openBreak_ = std::string::npos;
    std::size_t lastBreak_ = std::string::npos;  // the document's last line end
};

}  // namespace orv
