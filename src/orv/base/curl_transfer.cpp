#include "orv/base/curl_transfer.hpp"

#include <memory>

#include "orv/base/stop.hpp"
#include "orv/pysem/errors.hpp"

namespace orv::curl {

namespace {

constexpr int kSliceMs = static_cast<int>(kStopCheckSeconds * 1000);

// The easy handle taken out of the multi one whichever way the transfer ends.
class Attached {
public:
    Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
            throw OSError("could not start an HTTP transfer");
        }
    }
    ~Attached() { curl_multi_remove_handle(multi_, easy_); }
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

}  // namespace

void initOnce() {
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) throw OSError(curl_easy_strerror(rc));
}

CURLcode performStoppably(CURL* easy) {
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                                curl_multi_cleanup);
    if (!multi) throw OSError("could not start an HTTP transfer");
    Attached attached(multi.get(), easy);
    for (;;) {
        int running = 0;
        if (const CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
            throw OSError(curl_multi_strerror(mc));
        }
        if (running == 0) return resultOf(multi.get());
        if (const CURLMcode mc = curl_multi_poll(multi.get(), nullptr, 0, kSliceMs, nullptr);
            mc != CURLM_OK) {
            throw OSError(curl_multi_strerror(mc));
        }
        stopPoint();
    }
}

}  // namespace orv::curl
