#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// One HTTP POST of a JSON body; the reply body is handed back whatever the status.
namespace orv::db {

struct HttpReply {
    long status = 0;
    std::string body;
};

// What one exchange may cost: a reply of `maxBytes` at most, over by `deadline`.
struct ReplyBounds {
    std::size_t maxBytes;
    std::chrono::steady_clock::time_point deadline;
};

// Throws OSError with the transfer's failure text (no connection, time-out, a reply past the
// bounds, ...). A longer reply is refused while it arrives, or from its announced length. Only
// http and https are spoken, no proxy is used and redirects are not followed, so a request
// goes to the host its URL names and nowhere else.
HttpReply postJson(const std::string& url, const std::string& body, const ReplyBounds& bounds);

// The URL with any user name and password removed, for display.
std::string withoutCredentials(const std::string& url);

}  // namespace orv::db
