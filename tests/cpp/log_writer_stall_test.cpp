// A log file that stops taking lines (a FIFO no one reads): the writer's write blocks, and a
// fork, a stop and the other threads must not be held by it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "orv/base/stop.hpp"
#include "orv/log/log_writer.hpp"
#include "support/in_child.hpp"
#include "support/test_dir.hpp"

namespace orv {
namespace {

using namespace std::chrono_literals;

// More than the FIFO holds and more than the writer gathers before it writes.
const std::string kLines = [] {
    std::string text;
    for (int i = 0; text.size() < 200'000; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}();

// A FIFO with a reader that reads only when told to, and a writer of it.
class StalledFifo {
public:
    StalledFifo() : dir_("orv-log-stall-"), path_((dir_.path() / "log").string()) {
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
        reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(reader_, 0);
        writer_.emplace(path_, log::RotationLimits{});
    }
    // A test that failed early may leave the FIFO full: the writer's close then meets no
    // reader instead of waiting for one.
    ~StalledFifo() {
        struct sigaction ignore {
        }, saved{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &saved);
        if (reader_ >= 0) ::close(reader_);
        writer_.reset();
        ::sigaction(SIGPIPE, &saved, nullptr);
    }
    StalledFifo(const StalledFifo&) = delete;
    StalledFifo& operator=(const StalledFifo&) = delete;

    log::LogWriter& writer() { return *writer_; }

    // Returns once the FIFO is full and a write into it has waited a while.
    void awaitStall() const {
        int capacity = ::fcntl(reader_, F_GETPIPE_SZ);
        for (int i = 0; i < 2000; ++i) {
            int queued = 0;
            ::ioctl(reader_, FIONREAD, &queued);
            if (queued >= capacity) break;
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(50ms);
    }

    // Everything the FIFO gets until `until` says stop and nothing more comes for a moment.
    std::string drain(const std::function<bool()>& until) const {
        std::string got;
        char buffer[65536];
        auto quietSince = std::chrono::steady_clock::now();
        while (!until() || std::chrono::steady_clock::now() - quietSince < 100ms) {
            const ssize_t n = ::read(reader_, buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
                quietSince = std::chrono::steady_clock::now();
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        return got;
    }

private:
    testing::TestDir dir_;
    std::string path_;
    int reader_ = -1;
    std::optional<log::LogWriter> writer_;
};

// A thread of its own that appends kLines (and blocks on the full FIFO), joined however the
// test ends; what the call ended with.
class BlockedAppend {
public:
    explicit BlockedAppend(log::LogWriter& writer)
        : thread_([this, &writer] {
              handle_ = ::pthread_self();
              started_.set_value();
              try {
                  writer.append(kLines);
                  writer.flush();
                  outcome_ = "written";
              } catch (const StopRequest&) {
                  outcome_ = "stopped";
              }
              done_ = true;
          }) {
        started_.get_future().wait();
    }
    ~BlockedAppend() { thread_.join(); }
    BlockedAppend(const BlockedAppend&) = delete;
    BlockedAppend& operator=(const BlockedAppend&) = delete;

    pthread_t handle() const { return handle_; }
    bool done() const { return done_; }
    const std::string& outcome() const { return outcome_; }

private:
    std::promise<void> started_;
    pthread_t handle_{};
    std::atomic<bool> done_{false};
    std::string outcome_;
    std::thread thread_;
};

TEST(StalledLogFile, AForkWhileAWriteIsBlockedGoesOnAndTheChildCanUseTheWriter) {
    StalledFifo fifo;
    std::string got;
    {
        BlockedAppend writing(fifo.writer());
        fifo.awaitStall();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(testing::trueInChild([&] {
            // The turn was the blocked thread's, and that thread is not in the child.
            (void)fifo.writer().state();
            return !fifo.writer().closed();
        }));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        got = fifo.drain([&] { return writing.done(); });
        EXPECT_EQ(writing.outcome(), "written");
    }
    EXPECT_EQ(got, kLines);
}

void noteSignal(int) {}

// As Python installs its handlers: a blocked system call returns EINTR.
struct InterruptingSignal {
    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = &noteSignal;
        ::sigaction(SIGUSR1, &action, &saved);
    }
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &saved, nullptr); }
    struct sigaction saved {};
};

// The lines the blocked write did not get out stay gathered and go, in order, with the next.
TEST(StalledLogFile, AStopEndsTheBlockedWriteAndNoLineIsLostOrWrittenTwice) {
    const InterruptingSignal handler;
    StalledFifo fifo;
    std::string got;
    {
        BlockedAppend writing(fifo.writer());
        fifo.awaitStall();
        requestStop();
        ::pthread_kill(writing.handle(), SIGUSR1);
        for (int i = 0; i < 200 && !writing.done(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(writing.done());
        EXPECT_EQ(writing.outcome(), "stopped");
        std::atomic<bool> flushed{false};
        std::thread flusher([&] {
            fifo.writer().flush();
            flushed = true;
        });
        got = fifo.drain([&] { return flushed.load(); });
        flusher.join();
    }
    EXPECT_EQ(got, kLines);
}

// The record whose wait was stopped is kept, and written after the lines it waited behind.
TEST(StalledLogFile, AnotherThreadsWaitForItsTurnEndsAtAStopAndItsRecordIsKept) {
    StalledFifo fifo;
    std::string got;
    {
        BlockedAppend writing(fifo.writer());
        fifo.awaitStall();
        requestStop();
        EXPECT_THROW(fifo.writer().append("waited\n"), StopRequest);
        got = fifo.drain([&] { return writing.done(); });
        EXPECT_EQ(writing.outcome(), "written");
    }
    EXPECT_EQ(got, kLines + "waited\n");
}

}  // namespace
}  // namespace orv
