#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "orv/db/table_client.hpp"
#include "orv/pysem/value.hpp"

namespace orv::db {

// Used when MONGO_DB_API_URL is not set at all.
inline constexpr const char* kDefaultBaseUrl = "http://127.0.0.1:30007/api/db";
inline constexpr const char* kQueryerModule = "orvcore.db.QEXDBQueryer";

// The longest reply taken. Decoded, a reply costs some 30 to 80 times its JSON text in memory
// (numbers at the low end, empty objects, the worst shape, at the high end), so 8 MiB keeps
// the client's peak under 1 GiB whatever a server sends; real answers (calibration entries
// and sections) are far smaller.
inline constexpr std::size_t kReplyCap = std::size_t{8} << 20;

// Synchronous HTTP client of one table of the remote table database: every operation is one
// POST of a JSON body to <base>/<table>/table/<command>.
class DBQueryer : public TableClient {
public:
    // A reply as it arrived, and when the call that asked for it must be over, its decoding
    // included.
    struct Arrival {
        std::string body;
        std::chrono::steady_clock::time_point start;
        std::chrono::steady_clock::time_point deadline;
    };

    // Reads MONGO_DB_API_URL now (an empty value counts as set) and prints the table URL,
    // without credentials, on standard output.
    explicit DBQueryer(const Value& tableName);

    // The decoded reply whatever the HTTP status (bytes read as json.loads reads them), or
    // the failure's text instead; never throws. The whole call, transfer and decoding, ends
    // within the request time-out: decoding looks at the clock as it goes. A reply past
    // kReplyCap is refused as it arrives.
    Value queryDB(const Value& payload, const Value& queryCmd) override;
    Value queryDB(const Value& payload) { return queryDB(payload, Value("getData")); }

    // queryDB's transfer alone, for a caller that decodes the reply itself (by the arrival's
    // deadline). Throws what queryDB answers as text.
    Arrival post(const Value& payload, const Value& queryCmd) const;

    // The text queryDB answers for the failure being handled (call it inside a catch block):
    // the decoder's or the transfer's message, or the time-out's once decoding of `arrival`
    // ran out of time. Anything that is no failure of the call (a stop) is thrown again.
    static std::string failureText(const std::optional<Arrival>& arrival);

    // Posts to "setData" and ignores the reply, which is bounded as queryDB's is. Transfer and
    // serialisation failures throw.
    void uploadDB(const Value& payload);

    const std::string& url() const { return url_; }

    // The bound on each call; shortened by tests that talk to a silent peer.
    static std::chrono::milliseconds requestTimeout();
    static void setRequestTimeout(std::chrono::milliseconds timeout);

private:
    std::string url_;
};

}  // namespace orv::db
