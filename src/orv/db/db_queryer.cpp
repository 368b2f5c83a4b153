/*
 * Sends table commands as JSON POSTs and gives back either the decoded reply or a failure's text.
 * The table's URL is fixed at construction, and a command is appended to it for each call.
 * queryDB() passes the reply from post() to the decoder under the deadline set before the
 * transfer, and failureText() turns what either step throws into an answer. uploadDB() posts
 * directly and lets failures through to its caller.
 */
#include "orv/db/db_queryer.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>

#include "orv/db/http_post.hpp"
#include "orv/json/json.hpp"
#include "orv/json/json_scan.hpp"
#include "orv/log/console.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::db {

namespace {

std::atomic<std::int64_t>& timeoutMs() {
    static std::atomic<std::int64_t> ms{10000};
    return ms;
}

// The bounds of a call that starts now.
ReplyBounds callBounds() {
    // The deadline is a point in time, not a span, so transfer and decoding share it: with 10000
    // ms, a transfer of 4 s leaves about 6 s to decode.
    return {kReplyCap, std::chrono::steady_clock::now() + DBQueryer::requestTimeout()};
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
    // Declared outside the try so that the handler can still read the start time and body size
    // when decoding fails; it stays empty if post() throws.
    std::optional<Arrival> arrival;
    try {
        arrival = post(payload, queryCmd);
        return json::loadsBytes(arrival->body, arrival->deadline);
    } catch (...) {
        return Value(failureText(arrival));
    }
}

DBQueryer::Arrival DBQueryer::post(const Value& payload, const Value& queryCmd) const {
    const ReplyBounds bounds = callBounds();
    const auto start = std::chrono::steady_clock::now();
    // Checked before the request is made, so a command of the wrong type sends nothing.
    if (!queryCmd.isStr()) {
        throw TypeError("can only concatenate str (not \"" + queryCmd.typeName() + "\") to str");
    }
    HttpReply reply = postJson(url_ + queryCmd.asStr(), body(payload), bounds);
    return {std::move(reply.body), start, bounds.deadline};
}

std::string DBQueryer::failureText(const std::optional<Arrival>& arrival) {
    try {
        // Rethrows the exception in flight to sort it by type; with none being handled, this would
        // end the program.
        throw;
    } catch (const json::scan::Overdue&) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - arrival->start);
        return fmt::format(
            "Operation timed out after {} milliseconds with {} bytes received: their decoding "
            "did not end in time",
            ms.count(), arrival->body.size());
    } catch (const JsonDecodeError& e) {
        return json::decodeErrorText(e);
    } catch (const std::exception& e) {
        return e.what();
    }
}

void DBQueryer::uploadDB(const Value& payload) {
    postJson(url_ + "setData", body(payload), callBounds());
}

std::chrono::milliseconds DBQueryer::requestTimeout() {
    return std::chrono::milliseconds(timeoutMs().load());
}

void DBQueryer::setRequestTimeout(std::chrono::milliseconds timeout) {
    // A call already running keeps the deadline it computed at its start.
    timeoutMs().store(timeout.count());
}

}  // namespace orv::db
