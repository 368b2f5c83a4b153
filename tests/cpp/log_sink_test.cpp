#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "orv/log/log.hpp"
#include "support/threads.hpp"

namespace orv {
namespace {

using namespace std::string_literals;

// What a C++ host's default sink wrote while `body` ran.
template <class Body>
std::string stderrOf(Body body) {
    ::testing::internal::CaptureStderr();
    body();
    return ::testing::internal::GetCapturedStderr();
}

// `out` is the records of `lines` in turn, each a time stamp then the line.
void expectRecords(const std::string& out, const std::vector<std::string>& lines) {
    static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3})");
    constexpr std::size_t kStamp = 23;
    std::size_t at = 0;
    for (const std::string& line : lines) {
        ASSERT_LE(at + kStamp + line.size(), out.size()) << out;
        EXPECT_TRUE(std::regex_match(out.substr(at, kStamp), stamp)) << out.substr(at);
        EXPECT_EQ(out.substr(at + kStamp, line.size()), line);
        at += kStamp + line.size();
    }
    EXPECT_EQ(at, out.size()) << out.substr(at);
}

// Each record whole, as Python's StreamHandler writes it with the library's format: the
// message past a NUL or a line break, and the level's name as logging.getLevelName gives it.
TEST(StderrSink, WritesEachRecordWholeUnderPythonsLevelName) {
    struct Case {
        int level;
        std::string message;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {log::WARNING, "before\0after"s, " - Comm [WARNING] before\0after\n"s},
        {log::ERROR, "two\nlines\0"s, " - Comm [ERROR] two\nlines\0\n"s},
        {55, "custom", " - Comm [Level 55] custom\n"},
        {log::CRITICAL, "", " - Comm [CRITICAL] \n"},
        {0, "unset", " - Comm [NOTSET] unset\n"},
        {-7, "below", " - Comm [Level -7] below\n"},
    };
    log::StderrSink sink(std::numeric_limits<int>::min());
    const std::string out = stderrOf([&] {
        for (const Case& c : cases) sink.write({"Comm", c.level, c.message, nullptr});
    });
    std::vector<std::string> lines;
    for (const Case& c : cases) lines.push_back(c.shown);
    expectRecords(out, lines);
}

TEST(StderrSink, RecordsOfThreadsSideBySideStayWhole) {
    constexpr int kThreads = 4, kRecords = 200;
    log::StderrSink sink(std::numeric_limits<int>::min());
    const auto message = [](int t) { return "thread "s + char('0' + t) + " \0 and\nmore"s; };
    const std::string out = stderrOf([&] {
        testing::onThreads(kThreads, [&](int t) {
            const std::string text = message(t);
            for (int i = 0; i < kRecords; ++i) sink.write({"Comm", 55, text, nullptr});
        });
    });
    std::size_t total = 0;
    for (int t = 0; t < kThreads; ++t) {
        const std::string whole = " - Comm [Level 55] " + message(t) + "\n";
        total += kRecords * (23 + whole.size());  // 23: the time stamp
        std::size_t found = 0;
        for (auto at = out.find(whole); at != std::string::npos; at = out.find(whole, at + 1)) {
            ++found;
        }
        EXPECT_EQ(found, std::size_t{kRecords}) << "thread " << t;
    }
    EXPECT_EQ(out.size(), total);
}

}  // namespace
}  // namespace orv
