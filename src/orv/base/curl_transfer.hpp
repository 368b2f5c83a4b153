#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

// What the library's HTTP transfers (image downloads, the table database) share.
namespace orv::curl {

// curl's process-wide set-up (OpenSSL's first), once; OSError when it fails. The binding
// makes it at import, on the importing thread; a C++ host may make it at start-up, or leave it
// to the first transfer (a fork waits for a set-up in progress).
void initOnce();

struct EasyCleanup {
    void operator()(CURL* easy) const;
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

// A new easy handle, curl set up first if need be; OSError when curl cannot make one.
Easy makeEasy();

// Points the transfer at `url`. curl reads the text only up to a NUL, which would send the
// transfer to the part before it: OSError with curl's own text for a malformed URL instead.
void setUrl(CURL* easy, const std::string& url);

// curl_easy_perform(easy), asking whether to stop (orv::checkStop) at least every
// kStopCheckSeconds however silent the peer: curl's own progress callback runs only about
// once a second while nothing arrives, too seldom for a Ctrl-C to feel immediate. A stop
// leaves the transfer at once, its handle ready to be cleaned up.
CURLcode performStoppably(CURL* easy);

}  // namespace orv::curl
