// Process-wide runtime pieces: clock, log sink, working directories, trace name.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orv/base/clock.hpp"
#include "orv/base/working_dirs.hpp"
#include "orv/links/poll_deadline.hpp"
#include "orv/log/log.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"

namespace orv {
namespace {

TEST(Clock, ManualClockRecordsSleepsWithoutWaiting) {
    auto manual = std::make_shared<ManualClock>();
    // The clock is process-wide, so it has to be put back at the end. The test keeps its own
    // pointer to read the recorded sleeps.
    setClock(manual);
    double start = clock().monotonic();
    clock().sleep(2.5);
    clock().sleep(0.3);
    // Only the difference counts, since the starting reading is not fixed: 2.5 + 0.3 moves the
    // clock by 2.8.
    EXPECT_DOUBLE_EQ(clock().monotonic() - start, 2.8);
    EXPECT_EQ(manual->sleeps(), (std::vector<double>{2.5, 0.3}));
    setClock(nullptr);
    EXPECT_NE(currentClock(), manual);
}

TEST(Clock, PausesAreCheckedBeforeAnyClockWaits) {
    EXPECT_EQ(checkedPause(0.5), 0.5);
    EXPECT_EQ(checkedPause(0), 0);
    EXPECT_THROW(checkedPause(std::nan("")), ValueError);
    EXPECT_THROW(checkedPause(-0.01), ValueError);
    EXPECT_THROW(checkedPause(HUGE_VAL), OverflowError);
    // Finite but still refused: the upper limit is a bound on the length, not just a check for
    // infinity.
    EXPECT_THROW(checkedPause(1e10), OverflowError);
}

// The message of what checkedSeconds() throws for `seconds`, when it is an `E`.
template <class E>
std::string refusal(const Value& seconds) {
    try {
        // The second argument names the source of the value and must open the message, which lets
        // one check serve every wait read from outside. An exception of a type other than E is not
        // caught here and fails the calling test.
        checkedSeconds(seconds, "header \"reboot_time\"");
    } catch (const E& e) {
        return e.what();
    }
    return "not refused as expected";
}

TEST(Clock, WaitsFromOutsideAreCheckedBeforeUse) {
    EXPECT_EQ(checkedSeconds(Value(8), "w"), 8.0);
    EXPECT_EQ(checkedSeconds(Value(0.5), "w"), 0.5);
    // A bool counts as a number here, as in Python, so true is one second.
    EXPECT_EQ(checkedSeconds(Value(true), "w"), 1.0);
    // The limit itself is allowed. The nextafter() case below is the smallest double above it and
    // is refused, so the bound is inclusive.
    EXPECT_EQ(checkedSeconds(Value(9.2e9), "w"), 9.2e9);
    // A 1 followed by 400 zeros is far beyond the range of a double. Such integers must still get
    // the error that fits their sign: ValueError when negative, OverflowError when positive.
    const std::string zeros(400, '0');
    const std::vector<std::pair<std::string, std::string>> refused = {
        {refusal<ValueError>(Value(std::nan(""))), "must be a number of seconds, not nan"},
        {refusal<ValueError>(Value(-5)), "must not be negative: -5"},
        {refusal<ValueError>(Value::integer("-1" + zeros)), "must not be negative: -1000"},
        {refusal<OverflowError>(Value(HUGE_VAL)), "is past the longest wait (9.2e+09 s): inf"},
        {refusal<OverflowError>(Value(1e300)), "is past the longest wait (9.2e+09 s): 1e+300"},
        {refusal<OverflowError>(Value(std::nextafter(9.2e9, HUGE_VAL))), "is past the longest"},
        {refusal<OverflowError>(Value::integer("1" + zeros)), "is past the longest wait"},
        {refusal<TypeError>(Value("ten")), "must be a number, not 'str'"},
        {refusal<TypeError>(Value()), "must be a number, not 'NoneType'"},
    };
    for (const auto& [message, part] : refused) {
        // Searching backwards from position 0 can only match at the very start, so this is a
        // starts-with test.
        EXPECT_EQ(message.rfind("header \"reboot_time\" ", 0), 0u) << message;
        EXPECT_NE(message.find(part), std::string::npos) << message;
    }
}

TEST(PollDeadline, EveryWaitFitsOnePoll) {
    // The longest time-out a link accepts waits in polls of one stop-check slice, not in an
    // overflowed (negative: endless) one.
    for (double seconds : {9.2e9, 1e300, HUGE_VAL}) {
        PollDeadline endless(seconds);
        EXPECT_EQ(endless.pollMs(), 250) << seconds;
        EXPECT_FALSE(endless.passed());
    }
    PollDeadline short_one(0.25);
    // 0.25 s is exactly 250 ms, but some of it may have elapsed before the call, so a range is
    // checked instead of one value.
    EXPECT_GT(short_one.pollMs(), 0);
    EXPECT_LE(short_one.pollMs(), 250);
    // NaN compares false with everything, so a deadline must treat it explicitly or by the sense
    // of its comparison. Here it counts as already passed, like zero and negative times.
    for (double seconds : {0.0, -1.0, std::nan("")}) {
        EXPECT_EQ(PollDeadline(seconds).pollMs(), 0) << seconds;
        EXPECT_TRUE(PollDeadline(seconds).passed()) << seconds;
    }
}

TEST(Log, AFailureTravelsBesideTheMessage) {
    log::Logger comm("Comm");
    auto memory = std::make_shared<log::MemorySink>();
    log::setSink(memory);
    try {
        throw ValueError("bad reply");
    } catch (const std::exception&) {
        // The exception is not passed in: logFailure() finds the one being handled, so it has to
        // be called inside the catch block.
        log::logFailure(comm, "UDP recv error");
    }
    // Logged after the handler has ended, so its entry must carry no failure left over from the
    // one before.
    comm.error("plain");
    ASSERT_EQ(memory->entries().size(), 2u);
    EXPECT_EQ(memory->entries()[0].message, "UDP recv error");
    EXPECT_EQ(memory->entries()[0].failure, "ValueError: bad reply");
    EXPECT_EQ(memory->entries()[1].failure, "");

    // The stderr sink shows the failure on the line after the message.
    log::setSink(std::make_shared<log::StderrSink>());
    ::testing::internal::CaptureStderr();
    try {
        throw ValueError("bad reply");
    } catch (const std::exception&) {
        log::logFailure(comm, "UDP recv error");
    }
    // Fetching the text also ends the capture, so it comes before the checks that may print.
    const std::string printed = ::testing::internal::GetCapturedStderr();
    log::setSink(nullptr);
    EXPECT_NE(printed.find(" - Comm [ERROR] UDP recv error\nFailure: ValueError: bad reply\n"),
              std::string::npos)
        << printed;
}

// The traceback line names the error as the host raises it, never a C++ type.
TEST(Log, AFailureIsNamedAsTheHostRaisesIt) {
    // An error number selects the Python subclass, so ENOENT gives FileNotFoundError, and an empty
    // message drops the colon. std::out_of_range derives from std::logic_error, so it must be
    // recognised first to become IndexError and not RuntimeError.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[] { throw HostError("HostDown", "host down"); }, "HostDown: host down"},
        {[] { throw HostError("lab.HostDown", ""); }, "lab.HostDown"},
        {[] { throw KeyError("'k'", Value("k")); }, "KeyError: 'k'"},
        {[] { throw OSError(ENOENT, "a.csv"); },
         "FileNotFoundError: [Errno 2] No such file or directory: 'a.csv'"},
        {[] { throw OSError("no errno"); }, "OSError: no errno"},
        {[] { throw ConnectionError("refused"); }, "ConnectionError: refused"},
        {[] { throw JsonDecodeError("Expecting value", "x", 0); },
         "json.decoder.JSONDecodeError: Expecting value"},
        {[] { throw NotImplementedError("abstract"); }, "NotImplementedError: abstract"},
        {[] { throw std::out_of_range("past the end"); }, "IndexError: past the end"},
        {[] { throw std::bad_alloc(); }, "MemoryError: std::bad_alloc"},
        {[] { throw std::logic_error("odd"); }, "RuntimeError: odd"},
    };
    for (const auto& [raise, described] : cases) {
        try {
            raise();
        } catch (const std::exception& e) {
            EXPECT_EQ(log::describeFailure(e), described);
        }
    }
}

// A sink may be replaced from inside its own write (a handler that reconfigures logging):
// the records its write makes still reach it, and it stays alive until that write returns.
TEST(Log, ASinkReplacedFromItsOwnWriteOutlivesThatWrite) {
    class Replacing : public log::Sink {
    public:
        explicit Replacing(std::shared_ptr<log::Sink> next) : next_(std::move(next)) {}
        bool enabled(std::string_view, int) override { return true; }
        void write(const log::Record& r) override {
            // The exchange empties next_, so the sink is swapped only once, although write() is
            // entered again for the nested record.
            if (next_) log::setSink(std::exchange(next_, nullptr));  // the last owner let go
            // Only "outer" triggers a nested record, which stops the recursion after one level.
            // The nested write finishes first, hence the order "nested", "outer" in seen.
            if (r.message == "outer") log::Logger("Comm").write(log::DEBUG, "nested");
            seen.emplace_back(r.message);
        }
        std::vector<std::string> seen;

    private:
        std::shared_ptr<log::Sink> next_;
    };
    auto after = std::make_shared<log::MemorySink>();
    auto replacing = std::make_shared<Replacing>(after);
    std::weak_ptr<Replacing> watch = replacing;
    // Moved, not copied: with just a weak pointer left here, the test does not itself keep the
    // sink alive and can see when the log lets go of it.
    log::setSink(std::move(replacing));
    const log::Logger comm("Comm");
    comm.write(log::DEBUG, "outer");
    // Has to stop the test on failure, because the next line dereferences what lock() returns.
    ASSERT_FALSE(watch.expired());  // this thread's records kept it until now
    EXPECT_EQ(watch.lock()->seen, (std::vector<std::string>{"nested", "outer"}));
    // The first record after the swap goes to the new sink and makes this thread drop the old one.
    comm.write(log::DEBUG, "next");
    EXPECT_TRUE(watch.expired());
    // One entry only: "outer" and "nested" both went to the replaced sink.
    ASSERT_EQ(after->entries().size(), 1u);
    EXPECT_EQ(after->entries()[0].message, "next");
    log::setSink(nullptr);
}

TEST(Log, LevelsFilterBeforeFormatting) {
    struct Counting : log::Sink {
        int asked = 0;
        std::vector<std::string> lines;
        bool enabled(std::string_view, int level) override {
            ++asked;
            // DEBUG ranks below INFO, so of the two records logged below only the second is let
            // through.
            return level >= log::INFO;
        }
        void write(const log::Record& r) override { lines.emplace_back(r.message); }
    };
    auto sink = std::make_shared<Counting>();
    log::setSink(sink);
    log::Logger comm("Comm");
    comm.debug("[CMD][SEND] \"{}\"", "IDN?");
    comm.info("Found {} device(s)", 2);
    log::setSink(nullptr);
    // The sink is asked once for each record, including the one it refuses, and write() runs only
    // after a yes.
    EXPECT_EQ(sink->asked, 2);
    EXPECT_EQ(sink->lines, (std::vector<std::string>{"Found 2 device(s)"}));
}

TEST(WorkingDirs, InitChecksAllBeforeChangingAny) {
    // Saved because the directories are process-wide and are handed back at the end of the test.
    working_dirs::Dirs before = working_dirs::current();
    EXPECT_THROW(working_dirs::init("/r", "", "/l"), ValueError);
    // The root passed above was valid by itself. It must still not be applied when another
    // directory in the same call is refused.
    EXPECT_EQ(working_dirs::current().root, before.root);
    // Read after the refused call, so the check below measures the successful init() alone: one
    // call, one step.
    std::uint64_t gen = working_dirs::generation();
    working_dirs::init("/r", "rel/files", "/l");
    EXPECT_EQ(working_dirs::current().root, "/r");
    // A relative directory is resolved against the current path of the process.
    EXPECT_EQ(working_dirs::filesDir(), std::filesystem::current_path() / "rel/files");
    EXPECT_EQ(working_dirs::generation(), gen + 1);
    working_dirs::init(before.root, before.files, before.log);
}

TEST(TraceName, OneSlotForTheProcess) {
    trace_name::set("SetTC");
    EXPECT_EQ(trace_name::get(), "SetTC");
    // A copied name and a literal replace each other, whichever comes last.
    std::string made = "Made";
    made += "AtRunTime";
    trace_name::setCopied(made);
    // Changing the string after the call shows that the slot holds its own copy and does not point
    // into the caller's buffer.
    made = "changed after";
    EXPECT_EQ(trace_name::get(), "MadeAtRunTime");
    trace_name::set("DevCtrl");
    EXPECT_EQ(trace_name::get(), "DevCtrl");
    trace_name::setCopied("");
    EXPECT_EQ(trace_name::get(), "");
    trace_name::set("");
}

}  // namespace
}  // namespace orv
