// The termios port against a real pty: a port without modem lines, reads bounded by the
// time-out, writes bounded by their limit or ended by a stop, exclusive use (beside a forked
// child too), and the failures the link and scanner act on.
#include "orv/links/termios_port.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/in_child.hpp"

namespace orv {
namespace {

class Pty : public ::testing::Test {
protected:
    // The slave side can be opened only after grantpt and unlockpt. ptsname returns a static
    // buffer, so the name is copied at once.
    void SetUp() override {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        name = ::ptsname(master);
    }
    void TearDown() override {
        // A test that closes the master itself sets it to -1, which keeps a reused descriptor from
        // being closed here.
        if (master >= 0) ::close(master);
    }
    void deviceWrites(const std::string& text) {
        ASSERT_EQ(::write(master, text.data(), text.size()), ssize_t(text.size()));
    }
    std::string deviceReads() {
        // Waits up to a second for the first bytes, then takes one read of at most 256. Silence
        // and a failed read both give an empty string.
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1) return "";
        char buf[256];
        ssize_t n = ::read(master, buf, sizeof buf);
        return n > 0 ? std::string(buf, std::size_t(n)) : "";
    }
    // Everything the device has not read yet, read now; the count of bytes.
    std::size_t deviceDrains() {
        std::size_t total = 0;
        char buf[4096];
        // 50 ms without new bytes counts as drained, so a pause of the writer longer than that
        // would end the count early.
        for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 50) == 1;) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            total += std::size_t(n);
        }
        return total;
    }
    std::unique_ptr<SerialPort> openPort(double timeout = 0.05, double limit_scale = 1.0) {
        auto port = makeTermiosPort(name, 115200, timeout, limit_scale);
        // DTR is requested before the open, so every test using this helper also has open() meet a
        // modem line request on a pty that has no such lines.
        port->setDtr(true);
        port->open();
        return port;
    }

    int master = -1;
    std::string name;
};

TEST_F(Pty, ModemLineRequestsDoNotFailAPortWithoutModemLines) {
    auto port = openPort();
    EXPECT_TRUE(port->isOpen());
    EXPECT_TRUE(port->dtr());
    EXPECT_FALSE(port->dsr());
    EXPECT_NO_THROW(port->setDtr(false));
    EXPECT_FALSE(port->dtr());
    EXPECT_FALSE(port->xonxoff());
    EXPECT_FALSE(port->rtscts());
}

TEST_F(Pty, ReadsTakeWhatHasArrivedOrWaitUpToTheirTimeout) {
    auto port = openPort();
    port->write("IDN?\n");
    port->flush();
    EXPECT_EQ(deviceReads(), "IDN?\n");
    deviceWrites("{\"RetCode\": 0}\r\nPD-2");
    EXPECT_EQ(port->readAvailable(1.0), "{\"RetCode\": 0}\r\nPD-2");
    // A time-out is an empty result, not an exception.
    EXPECT_EQ(port->readAvailable(0.05), "");
    deviceWrites("ab");
    EXPECT_EQ(port->read(1), "a");
    // Only "b" is left, so a read of five gives back the one byte once the port's 50 ms have
    // passed.
    EXPECT_EQ(port->read(5), "b");
    EXPECT_EQ(port->readAvailable(0), "");
}

TEST_F(Pty, InputFromBeforeTheOpenIsDiscarded) {
    auto first = openPort();
    first->close();
    // The master stays open between the two ports, so the pty keeps this text for the next opener;
    // the second open has to throw it away.
    deviceWrites("late reply\n");
    auto port = openPort();
    EXPECT_EQ(port->readAvailable(0.05), "");
}

TEST_F(Pty, OnlyOneOpenerAtATime) {
    auto port = openPort();
    auto second = makeTermiosPort(name, 115200, 0.05);
    try {
        second->open();
        FAIL() << "second open succeeded";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.errnum(), EWOULDBLOCK);
        // rfind from position 0 can match only at the start, which makes this a prefix check; the
        // text after the port's name is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Could not exclusively lock port " + name, 0), 0u);
    }
    // A failed open leaves the object closed and reusable: the same one opens below once the first
    // port lets go.
    EXPECT_FALSE(second->isOpen());
    port->close();
    EXPECT_NO_THROW(second->open());
}

// Children forked while the port is open share its lock through their copies of the
// descriptor: one keeps its copy, as a pool's worker does, one closes it.
TEST_F(Pty, APortOpenAtAForkIsReopenedByTheParentAndStaysItsOwn) {
    auto port = openPort();
    // Over "ready" each child reports that it has reached its state; over "done" the parent lets
    // them exit.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    std::vector<pid_t> children;
    for (const bool closesItsCopy : {false, true}) {
        children.push_back(::fork());
        if (children.back() == 0) {
            // The lock is shared with the parent, so a close in the child must give up only the
            // child's copy. If it unlocked, the other port's first open below would succeed.
            if (closesItsCopy) port->close();
            char c = 0;
            (void)!::write(ready[1], "r", 1);
            (void)!::read(done[0], &c, 1);
            ::_exit(0);
        }
    }
    char c = 0;
    // One byte per child: past this loop the closing child has closed its copy and the other still
    // holds its own, so the checks below do not race them.
    for (std::size_t i = 0; i < children.size(); ++i) ASSERT_EQ(::read(ready[0], &c, 1), 1);
    auto other = makeTermiosPort(name, 115200, 0.05);
    EXPECT_THROW(other->open(), SerialError);
    // The first child's copy is still open here. Closing the parent's descriptor alone would leave
    // the lock held and make the reopen fail, so the parent's close has to release the lock
    // itself.
    port->close();
    EXPECT_NO_THROW(port->open());
    EXPECT_THROW(other->open(), SerialError);
    // Two bytes, one for each child's blocking read; with fewer, waitpid would hang.
    ASSERT_EQ(::write(done[1], "dd", 2), 2);
    for (const pid_t child : children) ::waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST(WriteStopAfterFork, TheChildsIsItsOwnAndRaisedByNoOneOfTheParent) {
    WriteStop stop;
    // The stop stays raised for as long as a Hold lives, so the fork happens while the parent's
    // stop is raised.
    const WriteStop::Hold parentsCloser(stop);
    const auto readable = [&] {
        // A zero time-out only looks. Nothing is read from the descriptor, so asking does not
        // change the stop.
        pollfd p{stop.fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    EXPECT_TRUE(orv::testing::trueInChild([&] {
        // The child must start with its stop lowered although it was forked under the parent's
        // Hold, both in the flag and in the descriptor a write would poll.
        if (stop.requested() || readable()) return false;
        {
            const WriteStop::Hold childsCloser(stop);
            if (!stop.requested() || !readable()) return false;
        }
        return !stop.requested() && !readable();
    }));
    // The child raised and lowered its own stop meanwhile; had the two shared a descriptor, the
    // parent's would no longer be readable.
    EXPECT_TRUE(stop.requested() && readable());
}

TEST_F(Pty, OpenFailures) {
    try {
        makeTermiosPort("/nonexistent/tty", 115200, 1)->open();
        FAIL() << "opened a missing port";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.errnum(), ENOENT);
        EXPECT_EQ(e.osText(), "[Errno 2] No such file or directory: '/nonexistent/tty'");
        EXPECT_STREQ(e.what(),
                     "could not open port /nonexistent/tty: [Errno 2] No such file or directory: "
                     "'/nonexistent/tty'");
    }
    auto unnamed = makeTermiosPort(std::nullopt, 115200, 1);
    EXPECT_THROW(
        {
            try {
                // The message is checked inside and the error rethrown, so that EXPECT_THROW still
                // sees its type.
                unnamed->open();
            } catch (const SerialError& e) {
                EXPECT_STREQ(e.what(), "Port must be configured before it can be used.");
                throw;
            }
        },
        SerialError);
    auto port = openPort();
    EXPECT_THROW(port->open(), SerialError);
    // The refused second open must not cost the port the descriptor it already has.
    EXPECT_TRUE(port->isOpen());
}

TEST_F(Pty, LostDeviceAndClosedPortAreSerialErrors) {
    auto port = openPort();
    ::close(master);
    // Closing the master is the device going away; -1 keeps TearDown from closing it again.
    master = -1;
    EXPECT_THROW(port->readAvailable(1), SerialError);
    EXPECT_THROW(port->write("IDN?\n"), SerialError);
    // The close has to work on a lost device too, and a closed port then fails with the same error
    // type.
    port->close();
    EXPECT_THROW(port->readAvailable(1), SerialError);
    EXPECT_THROW(port->write("x"), SerialError);
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(WriteLimit, ReadTimeOutPlusTheBytesOnTheWireASecondAtLeast) {
    struct Case {
        std::size_t bytes;
        double readTimeout;
        double limit;
    };
    // Ten bits go over the wire per byte: 11520 bytes at 115200 baud take 1 s, plus 0.5 s read
    // time-out gives 1.5. For 28 bytes the sum is about 0.052, so the floor of one second applies;
    // it also covers a negative time-out.
    for (const Case& c : {Case{0, 1.0, 1.0}, Case{28, 0.05, 1.0}, Case{11520, 0.5, 1.5},
                          Case{200000, 1.0, 1.0 + 200000 * 10 / 115200.0}, Case{0, -1, 1.0}}) {
        EXPECT_DOUBLE_EQ(writeLimit(c.bytes, 115200, c.readTimeout), c.limit) << c.bytes;
    }
    EXPECT_DOUBLE_EQ(writeLimit(9600, 9600, 1.0), 11.0);
}

// The device stops reading: one command larger than the pty holds, or short ones until it is
// full. The write that cannot finish fails at its limit, and once the device reads again the
// port works.
TEST_F(Pty, AWriteTheDeviceDoesNotTakeFailsAtItsLimit) {
    constexpr double kScale = 0.05;
    for (const std::string& command : {std::string(200000, 'x'), std::string("IDN?\n")}) {
        auto port = openPort(0.05, kScale);
        // Scaled by 0.05, the large command gets about 0.87 s, (0.05 + 17.36) * 0.05, and the
        // short one 0.05 s.
        const double limit = writeLimit(command.size(), 115200, 0.05) * kScale;
        double took = -1;
        std::string failure;
        // The large command fails on the first pass, the short ones only once the pty is full.
        // Each write is timed afresh, so "took" covers just the failing one.
        for (int i = 0; i < 100000 && failure.empty(); ++i) {
            const auto start = Clock::now();
            try {
                port->write(command);
            } catch (const SerialError& e) {
                took = secondsSince(start);
                failure = e.what();
            }
        }
        EXPECT_EQ(failure, kWriteTimeout) << command.size();
        EXPECT_GE(took, limit * 0.9);
        EXPECT_LT(took, limit + 0.5);
        // The leftover bytes must go first, or the next deviceReads would return them instead of
        // the new command.
        deviceDrains();
        port->write("IDN?\n");
        EXPECT_EQ(deviceReads(), "IDN?\n");
    }
}

TEST_F(Pty, ADeviceThatReadsSlowlyWithinTheLimitTakesTheWholeWrite) {
    const std::string command(200000, 'x');
    auto port = openPort(0.05, 0.1);  // a limit of 1.7 s; the device takes about 0.5 s
    std::size_t taken = 0;
    std::thread device([&] {
        const auto start = Clock::now();
        char buf[4096];
        // The five seconds end this thread even if the write fails, so the join below cannot hang.
        // "taken" is read by the test only after that join.
        for (pollfd p{master, POLLIN, 0}; taken < command.size() && secondsSince(start) < 5;) {
            if (::poll(&p, 1, 10) != 1) continue;
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) taken += std::size_t(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    EXPECT_NO_THROW(port->write(command));
    device.join();
    EXPECT_EQ(taken, command.size());
}

TEST_F(Pty, AStopEndsAWriteAtOnceAndLetsLaterWritesThrough) {
    auto port = openPort();  // a limit of 18 s
    WriteStop stop;
    std::string failure;
    std::thread writer([&] {
        try {
            port->write(std::string(200000, 'x'), &stop);
        } catch (const SerialError& e) {
            failure = e.what();
        }
    });
    // Gives the writer time to fill the pty and block, so the stop meets a write already waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    {
        WriteStop::Hold hold(stop);
        // Joined inside the Hold's scope: the stop stays raised until the write has ended, and is
        // lowered only then.
        writer.join();
    }
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_EQ(failure, kWriteStopped);
    EXPECT_FALSE(stop.requested());
    deviceDrains();
    // The same stop is passed again; lowered, it must not end this write.
    port->write("IDN?\n", &stop);
    EXPECT_EQ(deviceReads(), "IDN?\n");
}

}  // namespace
}  // namespace orv
