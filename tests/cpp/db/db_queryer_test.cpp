// The table-database client without a server: URLs, the printed line, and the failure
// texts it answers instead of a reply. Exchanges with a peer are covered by the Python
// tests against the loopback fake.
#include "orv/db/db_queryer.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "../support/captured_output.hpp"
#include "orv/db/http_post.hpp"
#include "orv/log/console.hpp"
#include "orv/pysem/errors.hpp"

namespace orv::db {
namespace {

using orv::testing::CapturedOutput;

// Sets or unsets MONGO_DB_API_URL for one test and captures what the client prints.
class Queryer : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv("MONGO_DB_API_URL")) saved_ = v;
        console::setWriter(printed_);
    }
    void TearDown() override {
        console::setWriter(nullptr);
        if (saved_) {
            ::setenv("MONGO_DB_API_URL", saved_->c_str(), 1);
        } else {
            ::unsetenv("MONGO_DB_API_URL");
        }
    }
    static void base(const char* url) {
        if (url) {
            ::setenv("MONGO_DB_API_URL", url, 1);
        } else {
            ::unsetenv("MONGO_DB_API_URL");
        }
    }

    std::optional<std::string> saved_;
    std::shared_ptr<CapturedOutput> printed_ = std::make_shared<CapturedOutput>();
};

// A loopback port nobody listens on.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TEST_F(Queryer, TableUrlIsBuiltFromTheBaseVerbatim) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {nullptr, "http://127.0.0.1:30007/api/db/calibration/table/"},
        {"http://127.0.0.1:9/api/", "http://127.0.0.1:9/api//calibration/table/"},
        {"", "/calibration/table/"},
    };
    for (const auto& [env, url] : cases) {
        base(env);
        printed_->text.clear();
        DBQueryer q(Value("calibration"));
        EXPECT_EQ(q.url(), url);
        EXPECT_EQ(printed_->text, "orvcore.db.QEXDBQueryer - URL: " + url + "\n");
    }
    base("http://h:1");
    EXPECT_EQ(DBQueryer(Value(12)).url(), "http://h:1/12/table/");
}

TEST_F(Queryer, PrintedUrlCarriesNoCredentials) {
    base("http://reader:s3cret@127.0.0.1:9/api/db");
    DBQueryer q(Value("calibration"));
    EXPECT_EQ(printed_->text,
              "orvcore.db.QEXDBQueryer - URL: http://127.0.0.1:9/api/db/calibration/table/\n");
    EXPECT_EQ(printed_->text.find("s3cret"), std::string::npos);
}

TEST(Credentials, AreCutFromTheAuthorityOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://u:p@h:1/a", "http://h:1/a"},
        {"https://u@h/a@b", "https://h/a@b"},
        {"http://a:b@c@h/x?y=@", "http://h/x?y=@"},
        {"http://h/p", "http://h/p"},
        {"u:p@h/x", "h/x"},
        {"", ""},
        {"/calibration/table/", "/calibration/table/"},
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(withoutCredentials(url), shown) << url;
}

TEST_F(Queryer, FailuresAreAnsweredAsText) {
    base(("http://127.0.0.1:" + std::to_string(closedPort()) + "/api/db").c_str());
    DBQueryer q(Value("calibration"));
    const Value refused = q.queryDB(Dict{{"sn", "SN1"}});
    ASSERT_TRUE(refused.isStr());
    EXPECT_NE(refused.asStr().find("onnect"), std::string::npos) << refused.asStr();
    EXPECT_EQ(q.queryDB(Dict{}, Value(5)), Value("can only concatenate str (not \"int\") to str"));
    EXPECT_EQ(q.queryDB(Dict{{"f", std::nan("")}}),
              Value("Out of range float values are not JSON compliant"));
    EXPECT_THROW(q.uploadDB(Dict{{"sn", "SN1"}}), OSError);

    base("");
    DBQueryer noBase(Value("calibration"));
    EXPECT_TRUE(noBase.queryDB(Dict{}).isStr());
}

}  // namespace
}  // namespace orv::db
