#include "orv/links/reply_lines.hpp"

#include <algorithm>
#include <cstring>

#include "orv/text/unicode.hpp"

namespace orv {

namespace {

bool lineEnd(char c) { return c == '\r' || c == '\n'; }

// The first CR or LF at or after `from`, or the end: a long line of text is crossed at
// memchr's pace, not a character at a time.
std::size_t nextLineEnd(const std::string& buf, std::size_t from) {
    const char* begin = buf.data() + from;
    const std::size_t size = buf.size() - from;
    const void* cr = std::memchr(begin, '\r', size);
    const void* lf = std::memchr(begin, '\n', cr ? static_cast<const char*>(cr) - begin : size);
    const char* end = static_cast<const char*>(lf ? lf : cr);
    return end ? static_cast<std::size_t>(end - buf.data()) : buf.size();
}

// A JSON object that came whole, without a line end after it.
bool wholeObject(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    return first != std::string_view::npos && text[first] == '{' && text.back() == '}';
}

}  // namespace

// Text as an instrument writes its lines: UTF-8 without control characters. Binary replies
// (a 0x00 acknowledgement, the 0xFF refusal) are not, and never leave a line open.
bool ReplyLines::isText(std::string_view data) {
    if (data.empty()) return false;
    const bool controls = std::any_of(data.begin(), data.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
    if (controls) return false;
    // A piece may stop inside a character: the rest of it comes with the rest of the line.
    const std::optional<unicode::Utf8Fault> fault = unicode::firstUtf8Fault(data);
    return !fault ||
           (fault->end == data.size() && std::strcmp(fault->reason, "unexpected end of data") == 0);
}

void ReplyLines::feed(std::string_view data) { buf_.append(data); }

void ReplyLines::skipOwedLineEnd() {
    while (owed_ != Owed::None && start_ < buf_.size()) {
        const char c = buf_[start_];
        const bool cr_of_line_end = c == '\r' && owed_ == Owed::LineEnd;
        if (c == '\n' || cr_of_line_end) {
            ++start_;
            afterDocument_ = false;
        }
        owed_ = cr_of_line_end ? Owed::LfAfterCr : Owed::None;
    }
    scanned_ = std::max(scanned_, start_);
}

std::optional<ReplyLines::Line> ReplyLines::next() {
    skipOwedLineEnd();
    bool document = false;
    std::size_t end = findEnd(document);
    if (end == std::string::npos) return std::nullopt;
    if (document) {
        owed_ = Owed::LineEnd;
    } else if (buf_[end] == '\n') {
        ++end;
    } else if (end + 1 < buf_.size()) {  // a CR, and what follows it has come
        end += buf_[end + 1] == '\n' ? 2 : 1;
    } else {
        ++end;
        owed_ = Owed::LfAfterCr;
    }
    Line line{buf_.substr(start_, end - start_), earlier_ != Earlier::None};
    start_ = end;
    beginLine(Earlier::None);
    afterDocument_ = document;
    compact();
    return line;
}

std::size_t ReplyLines::findEnd(bool& document) {
    for (std::size_t i = std::max(scanned_, start_); i < buf_.size(); ++i) {
        const char c = buf_[i];
        if (lineEnd(c)) {
            if (!document_ || quote_ != 0) {
                document_ = false;  // a line end inside a string: the document is broken
                scanned_ = i;
                return i;
            }
            // A pretty-printer breaks a line after these; any other break must be followed
            // by a closing bracket, or the line is broken and ends here.
            if (openBreak_ == std::string::npos && !std::strchr("{[,", lastSignificant_)) {
                openBreak_ = i;
            }
            lastBreak_ = i;
            continue;
        }
        // An object at the very start of a line is a new document: a pretty-printer indents
        // what it nests, so the one open before was a broken line.
        if (document_ && quote_ == 0 && c == '{' && i > 0 && lineEnd(buf_[i - 1]) &&
            lastBreak_ != std::string::npos) {
            document_ = false;
            scanned_ = lastBreak_;
            return lastBreak_;
        }
        if (!decided_) {
            if (c == ' ' || c == '\t') continue;
            decided_ = true;
            // Text after a document that ended without a line end is the rest of that line,
            // sent later (a peer writing the object and its remark apart): no reply of its own.
            if (afterDocument_ && c != '{') earlier_ = Earlier::StartedBefore;
            document_ = documents_ && c == '{' && earlier_ == Earlier::None;
        }
        if (!document_) {
            i = nextLineEnd(buf_, i + 1) - 1;  // the loop steps onto it
            continue;
        }
        if (openBreak_ != std::string::npos && quote_ == 0 && c != ' ' && c != '\t') {
            const std::size_t end = openBreak_;
            openBreak_ = std::string::npos;
            if (c != '}' && c != ']') {
                document_ = false;
                scanned_ = end;
                return end;
            }
        }
        if (quote_ != 0) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == quote_) {
                quote_ = 0;
                lastSignificant_ = c;
            }
            continue;
        }
        if (c != ' ' && c != '\t') lastSignificant_ = c;
        if (c == '"' || c == '\'') {  // single quotes too: some modules write them
            quote_ = c;
        } else if (c == '{') {
            ++depth_;
        } else if (c == '}' && --depth_ == 0) {
            if (moreFollowsOnLine(i + 1)) {  // no document alone: the line is read whole
                document_ = false;
                continue;
            }
            scanned_ = i + 1;
            document = true;
            return i + 1;
        }
    }
    scanned_ = buf_.size();
    return std::string::npos;
}

bool ReplyLines::moreFollowsOnLine(std::size_t from) const {
    const std::size_t next = buf_.find_first_not_of(" \t", from);
    return next != std::string::npos && !lineEnd(buf_[next]);
}

void ReplyLines::beginLine(Earlier earlier) {
    scanned_ = start_;
    earlier_ = earlier;
    afterDocument_ = false;
    decided_ = false;
    document_ = false;
    depth_ = 0;
    quote_ = 0;
    escaped_ = false;
    lastSignificant_ = 0;
    openBreak_ = std::string::npos;
    lastBreak_ = std::string::npos;
}

void ReplyLines::compact() {
    // Lines passed over stay in front of the current one until this: a peer that floods
    // short lines must not grow the buffer.
    if (start_ == buf_.size() || start_ > kMaxLine) {
        buf_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
    }
}

std::string_view ReplyLines::partial() {
    skipOwedLineEnd();
    return std::string_view(buf_).substr(start_);
}

std::string ReplyLines::takeRest() {
    skipOwedLineEnd();
    std::string rest = buf_.substr(start_);
    buf_.clear();
    start_ = scanned_ = 0;
    dropped(rest);
    return rest;
}

void ReplyLines::endAtBreak() {
    if (!brokenUnlessClosed()) return;
    document_ = false;
    scanned_ = openBreak_;  // the next scan ends the line at that line end
}

std::string ReplyLines::takeWhole() {
    skipOwedLineEnd();
    std::string whole = buf_.substr(start_);
    buf_.clear();
    start_ = scanned_ = 0;
    beginLine(Earlier::None);
    return whole;
}

std::string ReplyLines::takeUnended() {
    std::string unended = takeRest();
    if (earlier_ == Earlier::StartedBefore) earlier_ = Earlier::UnendedAnswer;
    return unended;
}

void ReplyLines::dropped(std::string_view data) {
    if (data.empty()) return;
    // The line ends that belong to what came before are no part of the dropped line.
    const std::size_t last_end = data.find_last_of("\r\n");
    const std::string_view tail =
        last_end == std::string_view::npos ? data : data.substr(last_end + 1);
    const bool inside_before = earlier_ != Earlier::None && last_end == std::string_view::npos;
    if (tail.empty()) {
        owed_ = data.back() == '\r' ? Owed::LfAfterCr : Owed::None;
        beginLine(Earlier::None);
    } else if (wholeObject(tail)) {
        owed_ = Owed::LineEnd;
        beginLine(Earlier::None);
        afterDocument_ = true;
    } else {
        owed_ = Owed::None;
        const Earlier before = earlier_;
        beginLine(inside_before ? before : isText(tail) ? Earlier::StartedBefore : Earlier::None);
    }
}

void ReplyLines::reset() {
    buf_.clear();
    start_ = 0;
    owed_ = Owed::None;
    beginLine(Earlier::None);
}

}  // namespace orv
