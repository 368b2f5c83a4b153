// Picking the instrument to update from scan lines, and reading its version afterwards.
#include "orv/update/dfu_target.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orv/base/clock.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/update/dfu.hpp"
#include "support/flow_fixture.hpp"

namespace orv::update {
namespace {

// Fixture for choosing a scanned instrument and checking it after the update; the output, log
// records and clock that the tests inspect come from the base class.
class DfuTarget : public testing::FlowFixture {
protected:
    // Wraps lines the way a scan result arrives, with the list as the data. The code defaults to
    // OK, so only the failed-scan test passes one.
    static RetType scan(ValueList lines, RetCode code = RetCode::OK) {
        return RetType(code, std::nullopt, Value(std::move(lines)));
    }
};

TEST_F(DfuTarget, ScanLinesAreNormalised) {
    // Padding and a leading zero, a fifth field, and a repeated serial number each exercise a
    // different rule.
    ValueList lines{Value(" S1 , A , 012 , DFU "), Value("S2,B,3,DFU,x"), Value("S1,C,4")};
    ScanTable table = parseDfuScan(lines);
    // The caller's own list is rewritten: " 012 " becomes 12. The five-field line is cut to three
    // fields and loses its DFU mark, so S2 is also false in the table.
    EXPECT_EQ(lines, (ValueList{Value("S1,A,12,DFU"), Value("S2,B,3"), Value("S1,C,4")}));
    // Three lines give two entries: the second S1 line replaces the value of the first but keeps
    // its place at the front.
    ASSERT_EQ(table.items().size(), 2u);
    EXPECT_EQ(table.items()[0].first, "S1");
    EXPECT_EQ(table.items()[0].second, (ScanEntry{"C", 4, false}));
    EXPECT_EQ(table.items()[1].second, (ScanEntry{"B", 3, false}));

    // Two fields are too few. The parse throws instead of skipping the line, and the list still
    // holds both lines.
    ValueList bad{Value("S1,A,1"), Value("S2,B")};
    EXPECT_THROW(parseDfuScan(bad), ValueError);
    EXPECT_EQ(bad.size(), 2u);
    EXPECT_EQ(bad[0], Value("S1,A,1"));
}

TEST_F(DfuTarget, SearchCases) {
    // S1's address begins with S9's whole address and comes earlier, so a prefix comparison would
    // pick S1. The malformed line must not end the search, because the wanted devices follow it.
    const ValueList lines{Value("S1,127.0.0.10,12"), Value("bad line"), Value("S5,127.0.0.5,12"),
                          Value("S9,127.0.0.1,7,DFU")};
    struct Case {
        const char* name;
        // An empty text counts as not asked, just like None: the second case passes "" as the
        // address and still finds S5.
        Value sn, ip;
        const char* chosen;  // nullptr: none
    };
    const std::vector<Case> cases = {
        {".1 never picks .10", Value(), Value("127.0.0.1"), "S9"},
        {"by serial number", Value("S5"), Value(""), "S5"},
        {"both must match", Value("S5"), Value("127.0.0.1"), nullptr},
        {"nothing asked", Value(), Value(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TargetSearch found = findTargetDevice(scan(lines), c.sn, c.ip);
        EXPECT_FALSE(found.scanEmpty);
        if (!c.chosen) {
            EXPECT_TRUE(found.target.isNone());
            EXPECT_TRUE(logged("Can not find device to DFU"));
        } else {
            EXPECT_EQ(found.target.asDict().at("sn"), Value(c.chosen));
        }
    }
    // Output builds up over the loop, so lines printed by different cases can be looked for
    // together here.
    EXPECT_NE(out_->text.find("SN:S5, info:('127.0.0.5', 12, False)\n"), std::string::npos);
    EXPECT_NE(out_->text.find("Found IP: 127.0.0.1\n"), std::string::npos);
    TargetSearch s9 = findTargetDevice(scan(lines), Value("S9"), Value());
    EXPECT_EQ(s9.target.asDict().at("in_dfu"), Value(true));
    // scanEmpty separates a scan that brought no lines from one whose lines did not match, which
    // leaves it false above.
    EXPECT_TRUE(findTargetDevice(scan({}, RetCode::ERROR_SCAN), Value("S1"), Value()).scanEmpty);
}

// A second host answering with a known serial number takes its place, as the later line does
// in any scan table, but not unseen.
TEST_F(DfuTarget, ASerialNumberFromASecondHostIsNamed) {
    // The repeated line from the same host must stay silent; only the move from .10 to .11 is
    // worth a warning, hence the count of one below.
    const ValueList lines{Value("S1,127.0.0.10,12"), Value("S1,127.0.0.10,12"),
                          Value("S1,127.0.0.11,12")};
    TargetSearch found = findTargetDevice(scan(lines), Value("S1"), Value());
    EXPECT_EQ(found.target.asDict().at("address"), Value("127.0.0.11"));
    std::size_t warnings = 0;
    for (const auto& e : records_->entries())
        warnings += e.message.find("later is kept") != e.message.npos;
    EXPECT_EQ(warnings, 1u);
    EXPECT_TRUE(
        logged("Serial number 'S1' answered from '127.0.0.10' and then from "
               "'127.0.0.11': the later is kept"));
}

// Plays back prepared answers and records the calls. Once a queue has run out, init succeeds and a
// command is answered with v1.3.0, so a test scripts only what departs from that.
struct ScriptedLink : DfuLink {
    // Not owned: it points into the LinkPeers that made the link, which must outlive it.
    std::vector<std::string>* calls;
    std::deque<bool> inits;
    std::deque<RetType> replies;
    bool initConnection() override {
        calls->push_back("init");
        bool ok = inits.empty() || inits.front();
        if (!inits.empty()) inits.pop_front();
        return ok;
    }
    RetType sendCmd(const std::string& cmd) override {
        calls->push_back(cmd);
        RetType r =
            replies.empty() ? RetType(RetCode::OK, std::nullopt, Value("v1.3.0")) : replies.front();
        if (!replies.empty()) replies.pop_front();
        return r;
    }
    bool closeConnection() override {
        calls->push_back("close");
        return true;
    }
};

struct LinkPeers : DfuPeers {
    std::vector<std::string> calls;
    std::deque<bool> inits;
    std::deque<RetType> replies;
    Value newService() override { return {}; }
    std::shared_ptr<DfuCommService> service(const Value&) override { return nullptr; }
    // Each link gets its own copy of the script but shares the call record, so a second link would
    // start the script again from its first entry.
    std::unique_ptr<DfuLink> newLink(const std::string&) override {
        auto link = std::make_unique<ScriptedLink>();
        link->calls = &calls;
        link->inits = inits;
        link->replies = replies;
        return link;
    }
};

TEST_F(DfuTarget, PostUpdateCheck) {
    const std::string q = "QUERY_FW_VERSION \n\r";
    LinkPeers second;
    // The retry has to reuse the same link: a new one would copy the queue again and refuse its
    // first init too.
    second.inits = {false, true};
    EXPECT_TRUE(postDFUCheck(second, "127.0.0.5", Value(), Value(0)));
    EXPECT_EQ(second.calls, (std::vector<std::string>{"init", "init", q, "close"}));
    // One refused init goes with one pause of a second.
    EXPECT_EQ(clock_->sleeps(), std::vector<double>{1.0});
    EXPECT_TRUE(logged("[DFU] Done! FW version after upgraded: -> v1.3.0"));
    EXPECT_TRUE(out_->text.empty());

    LinkPeers never;
    // Three refusals use up the tries. A fourth init would find the queue empty and succeed, so
    // the false result also shows that none is made.
    never.inits = {false, false, false};
    EXPECT_FALSE(postDFUCheck(never, "127.0.0.5", Value("1.2.0"), Value(0)));
    EXPECT_TRUE(logged("[DFU] FW version verification failed after retries"));

    LinkPeers old;
    // The device answers properly but with the earlier version, so the check fails on the
    // comparison with the announced 1.3.0, not on the link.
    old.replies = {RetType(RetCode::OK, std::nullopt, Value("v1.2.11"))};
    EXPECT_FALSE(postDFUCheck(old, "127.0.0.5", Value("1.2.11"), Value(1),
                              announcedVersion(Value("1.3.0"))));
    EXPECT_TRUE(logged("[DFU] FW version after upgrade v1.2.11 differs from the image's 1.3.0"));
    // The fourth argument is 1 here and gives two progress steps; with 0, as above, nothing is
    // printed.
    EXPECT_EQ(out_->text, "50%\r100%\r");

    LinkPeers empty;  // an empty reply is a failed try, not a version
    empty.replies = {RetType(RetCode::OK, std::nullopt, Value(""))};
    EXPECT_TRUE(
        postDFUCheck(empty, "127.0.0.5", Value(), Value(0), announcedVersion(Value("1.3.0"))));
    // The query is repeated on the open connection without a new init. The second reply is the
    // default v1.3.0, which matches the announced 1.3.0 despite the leading v.
    EXPECT_EQ(empty.calls, (std::vector<std::string>{"init", q, q, "close"}));

    // The earlier version is logged as given: a text unchanged (the command line passes ""
    // for an instrument found in its boot loader), a version in its own form.
    for (const auto& [given, shown] :
         std::vector<std::pair<Value, std::string>>{{Value(""), " "},
                                                    {Value("1.2.11"), " 1.2.11 "},
                                                    {versionValue(VER("1.2.11")), " v1.2.11 "}}) {
        LinkPeers once;
        EXPECT_TRUE(postDFUCheck(once, "127.0.0.5", given, Value(0)));
        // The shown text brings its own spaces, so an empty earlier version leaves a single space
        // before the arrow.
        EXPECT_TRUE(logged("[DFU] Done! FW version after upgraded:" + shown + "-> v1.3.0"))
            << shown;
    }
}

}  // namespace
}  // namespace orv::update
