/*
 * Fetches one URL into a string through libcurl, under a size cap, and reports a failed transfer
 * as OSError. downloadImage copies the shared settings, configures a handle and runs it, while
 * collect gathers the incoming chunks in a Body. The setters affect later downloads only, since a
 * running one works from its copy.
 */
#include "orv/update/image_download.hpp"

#include <curl/curl.h>

#include <mutex>

#include "orv/base/curl_transfer.hpp"
#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/pysem/errors.hpp"

namespace orv::update {

namespace {

// The mutex guards both other fields; take it before reading or writing either.
struct DownloadSettings {
    ForkSafeMutex mutex;
    std::optional<std::string> caFile;
    std::size_t cap = kDefaultDownloadCap;
};

DownloadSettings& settings() {
    static constinit OnFirstUse<DownloadSettings> s;
    return *s;
}

// `cap` has no default and must be set before the transfer starts. `overflowed` tells a body over
// the cap from other write errors.
struct Body {
    std::string data;
    std::size_t cap;
    bool overflowed = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t n = size * count;
    // Tested before appending, so the data never grows past the cap: with a cap of 100 and 90
    // bytes held, 10 more fit and 11 end the transfer.
    if (body->data.size() + n > body->cap) {
        body->overflowed = true;
        return 0;  // ends the transfer with a write error
    }
    body->data.append(data, n);
    return n;
}

constexpr long kConnectTimeoutMs = 10'000;
// A transfer slower than 1 KiB/s for 30 s is given up.
constexpr long kLowSpeedBytes = 1024;
constexpr long kLowSpeedSeconds = 30;
constexpr long kMaxRedirects = 10;

}  // namespace

std::string downloadImage(const std::string& url, bool https_only) {
    curl::Easy h = curl::makeEasy();
    Body body;
    std::optional<std::string> caFile;
    {
        // The lock is released before the transfer, so a setter never waits for a download.
        std::lock_guard lock(settings().mutex);
        body.cap = settings().cap;
        caFile = settings().caFile;
    }
    const char* schemes = https_only ? "https" : "http,https";
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = h.get();
    curl::setUrl(c, url);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, schemes);
    // Without this a redirect could leave https although `https_only` is set.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for its time-outs, which is unsuitable in a threaded
    // process.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Otherwise the body of an error page would be returned as the image.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (caFile) curl_easy_setopt(c, CURLOPT_CAINFO, caFile->c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    // Stops a body whose announced size is too large; collect catches one that announces none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(body.cap));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    const CURLcode rc = curl::performStoppably(c);
    // Comes before the general check, because collect's refusal appears in `rc` as a mere write
    // error.
    if (body.overflowed || rc == CURLE_FILESIZE_EXCEEDED) {
        throw OSError("the image is larger than " + std::to_string(body.cap) + " bytes");
    }
    // The buffer started zeroed, so an empty one means libcurl left no detail.
    if (rc != CURLE_OK) throw OSError(error[0] ? error : curl_easy_strerror(rc));
    return std::move(body.data);
}

void setDownloadCaFile(std::optional<std::string> path) {
    std::lock_guard lock(settings().mutex);
    settings().caFile = std::move(path);
}

void setDownloadCap(std::optional<std::size_t> bytes) {
    std::lock_guard lock(settings().mutex);
    // The default is 64 << 20, or 67108864 bytes.
    settings().cap = bytes.value_or(kDefaultDownloadCap);
}

}  // namespace orv::update
