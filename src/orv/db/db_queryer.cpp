#include "orv/db/db_queryer.hpp"

#include <atomic>
#include <cstdlib>

#include "orv/db/http_post.hpp"
#include "orv/json/json.hpp"
#include "orv/log/console.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::db {

namespace {

std::atomic<std::int64_t>& timeoutMs() {
    static std::atomic<std::int64_t> ms{10000};
    return ms;
}

// Time kept back for decoding each byte of a reply, converting it to the host's objects
// included: the slowest shapes measured (nested lists, empty objects) take some 0.22 us a
// byte on a busy machine; 8 MiB keeps 4.2 s of the 10 back.
constexpr std::chrono::nanoseconds kDecodeCostPerByte{500};

// The bounds of a call that starts now.
ReplyBounds callBounds(std::chrono::nanoseconds decode_cost) {
    return {kReplyCap, std::chrono::steady_clock::now() + DBQueryer::requestTimeout(), decode_cost};
}

std::string baseUrl() {
    const char* env = std::getenv("MONGO_DB_API_URL");
    return env ? std::string(env) : std::string(kDefaultBaseUrl);
}

// A standard JSON request body: default separators, and NaN refused since JSON has none.
std::string body(const Value& payload) {
    json::DumpOptions options;
    options.allowNan = false;
    return json::dumps(payload, options);
}

}  // namespace

DBQueryer::DBQueryer(const Value& tableName)
    : url_(baseUrl() + "/" + pysem::str(tableName) + "/table/") {
    console::printLine(std::string(kQueryerModule) + " - URL: " + withoutCredentials(url_));
}

Value DBQueryer::queryDB(const Value& payload, const Value& queryCmd) {
    const ReplyBounds bounds = callBounds(kDecodeCostPerByte);
    try {
        if (!queryCmd.isStr()) {
            throw TypeError("can only concatenate str (not \"" + queryCmd.typeName() +
                            "\") to str");
        }
        HttpReply reply = postJson(url_ + queryCmd.asStr(), body(payload), bounds);
        return json::loads(reply.body);
    } catch (const JsonDecodeError& e) {
        return Value(json::decodeErrorText(e));
    } catch (const std::exception& e) {
        return Value(std::string(e.what()));
    }
}

void DBQueryer::uploadDB(const Value& payload) {
    // The reply is not decoded: no time is kept back for it.
    postJson(url_ + "setData", body(payload), callBounds({}));
}

std::chrono::milliseconds DBQueryer::requestTimeout() {
    return std::chrono::milliseconds(timeoutMs().load());
}

void DBQueryer::setRequestTimeout(std::chrono::milliseconds timeout) {
    timeoutMs().store(timeout.count());
}

}  // namespace orv::db
