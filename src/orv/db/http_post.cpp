/*
 * Posts a JSON body through libcurl, gathering the reply under a size limit and a deadline, and
 * strips the user part from URLs for display. During the transfer curl hands each piece received
 * to collect, which adds it to a Collected on postJson's stack or stops the transfer. Afterwards
 * postJson turns a failure into an OSError, or reads the status from the same handle.
 */
#include "orv/db/http_post.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "orv/base/curl_transfer.hpp"
#include "orv/pysem/errors.hpp"

namespace orv::db {

namespace {

using Clock = std::chrono::steady_clock;

// The reply as it arrives, and whether it was refused for its size.
struct Collected {
    const ReplyBounds& bounds;
    std::string body;
    bool tooLarge = false;
};

// The total is checked before the append, so the body never grows past the limit: with maxBytes 10
// and 8 bytes held, a piece of 2 is kept and a piece of 3 is refused whole.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* c = static_cast<Collected*>(user);
    const std::size_t n = size * count;
    const std::size_t total = c->body.size() + n;
    if (total > c->bounds.maxBytes) {
        c->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    c->body.append(data, n);
    return n;
}

[[noreturn]] void refuseTooLarge(const Collected& c) {
    throw OSError(fmt::format("the reply is larger than {} bytes", c.bounds.maxBytes));
}

// What is left until the deadline, a millisecond at least (0 would mean no time-out to curl).
long msLeft(Clock::time_point deadline) {
    // Rounded up, so 0.4 ms left gives 1; a deadline already past gives a negative count, which
    // the next line also raises to 1.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<long>(std::max<std::int64_t>(left.count(), 1));
}

using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

HttpReply postJson(const std::string& url, const std::string& body, const ReplyBounds& bounds) {
    curl::Easy h = curl::makeEasy();
    // "Expect:" keeps curl from waiting for a 100-continue that simple servers never send.
    Headers headers(curl_slist_append(nullptr, "Content-Type: application/json"),
                    curl_slist_free_all);
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    Collected reply{bounds, {}};
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = h.get();
    curl::setUrl(c, url);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying, so `body` must stay unchanged until the transfer
    // ends. The explicit size lets it contain NUL bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(bounds.maxBytes));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, msLeft(bounds.deadline));
    const CURLcode rc = curl::performStoppably(c);
    // Looked at before the general check, since a refusal by collect would otherwise surface as
    // curl's write error.
    if (rc == CURLE_FILESIZE_EXCEEDED || reply.tooLarge) refuseTooLarge(reply);
    if (rc != CURLE_OK) throw OSError(error[0] ? error : curl_easy_strerror(rc));
    HttpReply out{0, std::move(reply.body)};
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
    return out;
}

// The last '@' before the path, query or fragment ends the credentials, so an '@' inside a
// password goes too: "u:p@h/x" has its '@' at 3 and gives "h/x".
std::string withoutCredentials(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t host = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", host), url.size());
    const std::size_t at = std::string_view(url).substr(host, end - host).rfind('@');
    if (at == std::string_view::npos) return url;
    return url.substr(0, host) + url.substr(host + at + 1);
}

}  // namespace orv::db
