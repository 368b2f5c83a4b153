#include "orv/base/curl_transfer.hpp"

#include <sys/socket.h>

#include <memory>

#include "orv/base/openssl_setup.hpp"
#include "orv/base/stop.hpp"
#include "orv/base/unmarked_descriptors.hpp"
#include "orv/fork/after_fork.hpp"
#include "orv/pysem/errors.hpp"

namespace orv::curl {

namespace {

constexpr int kSliceMs = static_cast<int>(kStopCheckSeconds * 1000);

SetUpOnce curlSetUp;

// The easy handle taken out of the multi one whichever way the transfer ends.
class Attached {
public:
    Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
            throw OSError("could not start an HTTP transfer");
        }
    }
    ~Attached() {
        const openssl::Use tls;  // a connection closed here shuts its TLS down
        curl_multi_remove_handle(multi_, easy_);
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

private:
    CURLM* multi_;
    CURL* easy_;
};

CURLcode resultOf(CURLM* multi) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) return msg->data.result;
    }
    return CURLE_RECV_ERROR;  // curl said it stopped running without saying how it ended
}

struct MultiCleanup {
    void operator()(CURLM* multi) const {
        const openssl::Use tls;  // the connections it kept are closed
        curl_multi_cleanup(multi);
    }
};

CURLMcode performStep(CURLM* multi, int* running) {
    const openssl::Use tls;
    return curl_multi_perform(multi, running);
}

// Each connection's socket, made close-on-exec by the call that makes it, as Python's socket
// module makes every socket: a program started during the transfer would otherwise keep the
// connection open after it ends, and the server would not see it close.
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

void initOnce() {
    openssl::initOnce();  // first: curl's own initialisation would register OpenSSL's exit hook
    curlSetUp([] {
        if (const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
            throw OSError(curl_easy_strerror(rc));
        }
    });
}

void EasyCleanup::operator()(CURL* easy) const {
    const openssl::Use tls;  // the handle's TLS sessions are freed
    curl_easy_cleanup(easy);
}

Easy makeEasy() {
    initOnce();
    Easy easy(curl_easy_init());
    if (!easy) throw OSError("could not start an HTTP transfer");
    curl_easy_setopt(easy.get(), CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    return easy;
}

void setUrl(CURL* easy, const std::string& url) {
    if (url.find('\0') != std::string::npos) {
        throw OSError(curl_easy_strerror(CURLE_URL_MALFORMAT));
    }
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
}

// curl makes its descriptors other than connections (the socket pair that wakes its poll,
// made with the multi handle; its resolver's, made by a step) without close-on-exec: each is
// marked as soon as the call that made it returns. Each call is watched on its own, so that
// a descriptor another thread makes between two calls is never taken for curl's.
CURLcode performStoppably(CURL* easy) {
    std::unique_ptr<CURLM, MultiCleanup> multi(markingNew([] { return curl_multi_init(); }));
    if (!multi) throw OSError("could not start an HTTP transfer");
    const UnmarkedSince unmarkedByAttaching;
    Attached attached(multi.get(), easy);
    unmarkedByAttaching.markNew();
    for (;;) {
        int running = 0;
        const CURLMcode stepped = markingNew([&] { return performStep(multi.get(), &running); });
        if (stepped != CURLM_OK) throw OSError(curl_multi_strerror(stepped));
        if (running == 0) return resultOf(multi.get());
        if (const CURLMcode mc = curl_multi_poll(multi.get(), nullptr, 0, kSliceMs, nullptr);
            mc != CURLM_OK) {
            throw OSError(curl_multi_strerror(mc));
        }
        stopPoint();
    }
}

}  // namespace orv::curl
