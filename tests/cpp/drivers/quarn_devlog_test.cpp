// The beamformer's log export over a scripted raw channel: the bounds that end a dump which
// never falls silent, a broken receive, links without a raw channel and unfit serial numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "orv/base/clock.hpp"
#include "orv/drivers/quarn/quarn_models.hpp"
#include "orv/links/raw_channel_link.hpp"
#include "support/fake_link.hpp"

namespace orv::drivers::quarn {
namespace {

const std::string kHeader = "export started.\n---------------------------\r\n";
const std::string kFooter = "\n---------------------------\nexport completed.\n";

// A FakeLink with a raw channel: `receipts` are taken in order, then the instrument is
// silent; each receive runs `onReceive` first.
class RawFakeLink : public testing::FakeLink, public RawChannelLink {
public:
    std::deque<RawReceipt> receipts;
    std::function<void()> onReceive = [] {};
    // The value the export has to put back when it is done, seen as the last "timeout 3" in the
    // tests.
    Value timeout = 3;

    std::optional<RetType> pureSendTcpCmd(const Value& cmd) override {
        // Recorded with a prefix of its own, so that a raw send can be told from the other entries
        // in calls.
        calls.push_back("raw " + pysem::repr(cmd));
        return std::nullopt;
    }
    RawReceipt receiveRaw(std::size_t) override {
        // Runs before the queue is looked at, so a callback can add the very receipt that this
        // call returns.
        onReceive();
        // An empty queue reports a timeout, which the export takes as the end of the log.
        if (receipts.empty()) return {RawReceipt::Kind::TimedOut, {}, RetType()};
        RawReceipt next = receipts.front();
        receipts.pop_front();
        return next;
    }
    Value connTimeout() const override { return timeout; }
    void setConnTimeout(const Value& t) override {
        // The base call puts the change into calls, where timeouts() looks for it; the member
        // keeps the value so that connTimeout answers with the latest one.
        FakeLink::setConnTimeout(t);
        timeout = t;
    }
    // The lock travels with the returned object, so the link stays held for as long as the caller
    // keeps it.
    std::unique_lock<OrderMutex> holdExclusive() override { return std::unique_lock(linkLock); }
    // Whether another thread could take the link now.
    bool freeForOthers() {
        // The attempt is made on a second thread, as the holder's own attempt would not show what
        // others meet. get() waits for the answer, and a lock taken here is released when the
        // lambda ends.
        return std::async(std::launch::async,
                          [this] {
                              std::unique_lock other(linkLock, std::try_to_lock);
                              return other.owns_lock();
                          })
            .get();
    }

    OrderMutex linkLock;
};

RawReceipt data(std::string bytes) { return {RawReceipt::Kind::Data, std::move(bytes), RetType()}; }

class QuarnDevLogTest : public ::testing::Test {
protected:
    std::shared_ptr<Quarn> make(std::shared_ptr<DevConnection> link, std::string sn = "SN7") {
        return Device::create<QuarnBrio28A>(
            DeviceArgs{std::move(sn), Value("127.0.0.1"),
                       static_cast<std::int64_t>(QEXDevType::DEV_QUARN_BRIO_28A),
                       std::make_shared<LocalLink>(std::move(link)), std::nullopt});
    }
    std::string onlyFile() const {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(folder_))
            files.push_back(e.path());
        EXPECT_EQ(files.size(), 1u);
        // The count check above does not stop the test, so an empty folder must return before
        // front() is used.
        if (files.empty()) return {};
        // Binary mode keeps the carriage returns, which are part of the expected text.
        std::ifstream in(files.front(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> timeouts() const {
        std::vector<std::string> seen;
        for (const std::string& c : link_->calls) {
            // rfind from position 0 can match only at the start, which makes it a prefix test.
            if (c.rfind("timeout", 0) == 0) seen.push_back(c);
        }
        return seen;
    }
    void SetUp() override {
        // Named after the running test, so tests do not share a folder. Leftovers are removed but
        // the folder is not created: the export makes it, and the serial-number test relies on its
        // absence.
        folder_ = std::filesystem::temp_directory_path() /
                  ("orv_devlog_" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder_);
        setClock(clock_);
    }
    void TearDown() override {
        // The clock is set globally, so it must be taken back before other tests read the time.
        setClock(nullptr);
        std::filesystem::remove_all(folder_);
    }

    std::shared_ptr<RawFakeLink> link_ = std::make_shared<RawFakeLink>();
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::filesystem::path folder_;
};

TEST_F(QuarnDevLogTest, AStreamThatNeverFallsSilentEndsAfterThirtySeconds) {
    auto q = make(link_);
    link_->onReceive = [this] {
        // Time moves only here, one second per receive, so the thirty-second bound is reached
        // without waiting. Each round queues its own data, and the byte 0xb0 does not appear in
        // the file, which holds 31 times x alone.
        clock_->advance(1.0);
        link_->receipts.push_back(data("x\xb0"));
    };
    RetType r = q->exportDevLog(folder_.string());
    EXPECT_EQ(r.code, RetCode::ERROR_EXPORT_LOG);
    EXPECT_EQ(r.msg, "exception");
    // Receives at 1 s to 30 s are within the bound; the one at 31 s is kept, then it ends.
    EXPECT_EQ(onlyFile(), kHeader + std::string(31, 'x') + kFooter);
    EXPECT_EQ(timeouts(), (std::vector<std::string>{"timeout 0.1", "timeout 3"}));
    // The last call restores the timeout, so the dump command is the one before it.
    EXPECT_EQ(link_->calls[link_->calls.size() - 2], "raw 'DUMP_LOG 127\\r\\n'");
}

// A command from another thread would read part of the dump as its reply.
TEST_F(QuarnDevLogTest, TheLinkIsHeldForTheWholeDump) {
    auto q = make(link_);
    std::vector<bool> freeDuringDump;
    link_->receipts = {data("a"), data("b")};
    link_->onReceive = [&] { freeDuringDump.push_back(link_->freeForOthers()); };
    EXPECT_TRUE(q->exportDevLog(folder_.string()).ok());
    // Three receives are expected: one for each piece of data and a third that meets the silence
    // and ends the dump.
    EXPECT_EQ(freeDuringDump, std::vector<bool>(3, false));
    EXPECT_TRUE(link_->freeForOthers());
}

TEST_F(QuarnDevLogTest, ABrokenReceiveKeepsWhatArrivedAndFails) {
    auto q = make(link_);
    // What arrived before the failure is still written and closed with the footer, and the timeout
    // is restored as after a normal end.
    link_->receipts = {
        data("part"),
        {RawReceipt::Kind::Failed, {}, RetType(RetCode::ERROR_SEND_CMD, "TCP recv exception")}};
    EXPECT_EQ(q->exportDevLog(folder_.string()).code, RetCode::ERROR_EXPORT_LOG);
    EXPECT_EQ(onlyFile(), kHeader + "part" + kFooter);
    EXPECT_EQ(timeouts(), (std::vector<std::string>{"timeout 0.1", "timeout 3"}));
}

TEST_F(QuarnDevLogTest, SilenceAfterTheLogIsTheNormalEnd) {
    auto q = make(link_);
    link_->receipts = {data("a"), data("b\r\n")};
    EXPECT_TRUE(q->exportDevLog(folder_.string()).ok());
    EXPECT_EQ(onlyFile(), kHeader + "ab\r\n" + kFooter);
}

TEST_F(QuarnDevLogTest, ALinkWithoutARawChannelFailsAfterTheHeader) {
    // This link does not implement RawChannelLink. The export finds out only once the file is
    // open, so the header remains, without a footer.
    auto plain = std::make_shared<testing::FakeLink>();
    auto q = make(plain);
    EXPECT_EQ(q->exportDevLog(folder_.string()).code, RetCode::ERROR_EXPORT_LOG);
    EXPECT_EQ(onlyFile(), kHeader);
}

TEST_F(QuarnDevLogTest, ASerialNumberUnfitForAFileNameWritesNothing) {
    // A separator in the serial number would place the file outside the chosen folder. The refusal
    // must come before anything is created, which is why the folder itself may not exist
    // afterwards.
    for (const char* sn : {"../SN7", "SN/7", ""}) {
        auto q = make(link_, sn);
        EXPECT_EQ(q->exportDevLog(folder_.string()).code, RetCode::ERROR_EXPORT_LOG) << sn;
        EXPECT_FALSE(std::filesystem::exists(folder_)) << sn;
    }
}

}  // namespace
}  // namespace orv::drivers::quarn
