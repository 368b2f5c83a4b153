#pragma once

#include <chrono>
#include <string>

// One HTTP POST of a JSON body; the reply body is handed back whatever the status.
namespace orv::db {

struct HttpReply {
    long status = 0;
    std::string body;
};

// Throws OSError with the transfer's failure text (no connection, time-out, ...). Only
// http and https are spoken, no proxy is used and redirects are not followed, so a request
// goes to the host its URL names and nowhere else.
HttpReply postJson(const std::string& url, const std::string& body,
                   std::chrono::milliseconds timeout);

// The URL with any user name and password removed, for display.
std::string withoutCredentials(const std::string& url);

}  // namespace orv::db
