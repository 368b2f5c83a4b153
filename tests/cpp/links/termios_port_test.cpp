// The termios port against a real pty: a port without modem lines, reads bounded by the
// time-out, exclusive use, and the failures the link and scanner act on.
#include "orv/links/termios_port.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace orv {
namespace {

class Pty : public ::testing::Test {
protected:
    void SetUp() override {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        name = ::ptsname(master);
    }
    void TearDown() override {
        if (master >= 0) ::close(master);
    }
    void deviceWrites(const std::string& text) {
        ASSERT_EQ(::write(master, text.data(), text.size()), ssize_t(text.size()));
    }
    std::string deviceReads() {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1) return "";
        char buf[256];
        ssize_t n = ::read(master, buf, sizeof buf);
        return n > 0 ? std::string(buf, std::size_t(n)) : "";
    }
    std::unique_ptr<SerialPort> openPort(double timeout = 0.05) {
        auto port = makeTermiosPort(name, 115200, timeout);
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

TEST_F(Pty, LinesAreReadUpToTheLineFeedOrTheTimeout) {
    auto port = openPort();
    port->write("IDN?\n");
    port->flush();
    EXPECT_EQ(deviceReads(), "IDN?\n");
    deviceWrites("{\"RetCode\": 0}\r\nPD-2");
    EXPECT_EQ(port->readline(), "{\"RetCode\": 0}\r\n");
    EXPECT_EQ(port->readline(), "PD-2");  // what came before the time-out
    EXPECT_EQ(port->readline(), "");
    deviceWrites("ab");
    EXPECT_EQ(port->read(1), "a");
    EXPECT_EQ(port->read(5), "b");
    port->setTimeout(0);
    EXPECT_EQ(port->readline(), "");
}

TEST_F(Pty, InputFromBeforeTheOpenIsDiscarded) {
    auto first = openPort();
    first->close();
    deviceWrites("late reply\n");
    auto port = openPort();
    EXPECT_EQ(port->readline(), "");
}

TEST_F(Pty, OnlyOneOpenerAtATime) {
    auto port = openPort();
    auto second = makeTermiosPort(name, 115200, 0.05);
    try {
        second->open();
        FAIL() << "second open succeeded";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.errnum(), EWOULDBLOCK);
        EXPECT_EQ(std::string(e.what()).rfind("Could not exclusively lock port " + name, 0), 0u);
    }
    EXPECT_FALSE(second->isOpen());
    port->close();
    EXPECT_NO_THROW(second->open());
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
                unnamed->open();
            } catch (const SerialError& e) {
                EXPECT_STREQ(e.what(), "Port must be configured before it can be used.");
                throw;
            }
        },
        SerialError);
    auto port = openPort();
    EXPECT_THROW(port->open(), SerialError);
    EXPECT_TRUE(port->isOpen());
}

TEST_F(Pty, LostDeviceAndClosedPortAreSerialErrors) {
    auto port = openPort();
    ::close(master);
    master = -1;
    EXPECT_THROW(port->readline(), SerialError);
    EXPECT_THROW(port->write("IDN?\n"), SerialError);
    port->close();
    EXPECT_THROW(port->readline(), SerialError);
    EXPECT_THROW(port->write("x"), SerialError);
}

}  // namespace
}  // namespace orv
