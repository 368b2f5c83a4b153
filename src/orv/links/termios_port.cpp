#include "orv/links/termios_port.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "orv/links/poll_deadline.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/text_encode.hpp"

namespace orv {

namespace {

std::string errnoText(int err) { return fmt::format("[Errno {}] {}", err, std::strerror(err)); }

[[noreturn]] void fail(const std::string& what, int err) {
    throw SerialError(fmt::format("{}: {}", what, errnoText(err)), err);
}

// A pty or a plain tty has no modem lines; asking for them there is not an error.
bool noModemLines(int err) { return err == ENOTTY || err == EINVAL; }

constexpr int kWriteSliceMs = 250;

speed_t speedFor(int baudrate) {
    switch (baudrate) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        default:
            throw SerialError(fmt::format("Invalid baud rate: {}", baudrate));
    }
}

class TermiosPort : public SerialPort {
public:
    TermiosPort(std::optional<std::string> name, int baudrate, double timeout, double limit_scale)
        : name_(std::move(name)),
          baudrate_(baudrate),
          timeout_(timeout),
          limitScale_(limit_scale) {}
    ~TermiosPort() override { close(); }

    void open() override {
        if (fd_ >= 0) throw SerialError("Port is already open.");
        if (!name_) throw SerialError("Port must be configured before it can be used.");
        const std::string& name = *name_;
        // A name os.fsencode cannot encode, or one holding a NUL, fails here with os.open's
        // error before the system is asked, which would open the port named by its start.
        int fd = ::open(pysem::fsPath(name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            // The OSError's own text, which shows the name by its repr.
            std::string os_text = fmt::format("{}: {}", errnoText(err), pysem::strRepr(name));
            throw SerialError(fmt::format("could not open port {}: {}", name, os_text), err,
                              os_text);
        }
        fd_ = fd;
        try {
            if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
                fail("Could not exclusively lock port " + name, errno);
            }
            locker_ = ::getpid();
            configure();
            applyDtr();
            ::tcflush(fd_, TCIFLUSH);  // bytes from before this open belong to no request
        } catch (...) {
            close();
            throw;
        }
    }

    bool isOpen() const override { return fd_ >= 0; }

    // The lock belongs to the open file, which a forked child shares through its copy of the
    // descriptor: closing ours alone would leave the port locked for as long as the child keeps
    // it, and a reopen here would be refused. A child closes its copy without unlocking: the
    // lock is its parent's.
    void close() override {
        if (fd_ < 0) return;
        if (locker_ == ::getpid()) ::flock(fd_, LOCK_UN);
        locker_ = 0;
        ::close(fd_);
        fd_ = -1;
        pending_.clear();
    }

    void setTimeout(double seconds) override { timeout_ = seconds; }
    double timeout() const override { return timeout_; }

    void setDtr(bool asserted) override {
        dtr_ = asserted;
        if (fd_ >= 0) applyDtr();
    }
    bool dtr() const override { return dtr_; }

    bool dsr() override {
        requireOpen();
        int lines = 0;
        if (::ioctl(fd_, TIOCMGET, &lines) != 0) {
            if (noModemLines(errno)) return false;
            fail("Could not read modem lines", errno);
        }
        return (lines & TIOCM_DSR) != 0;
    }
    bool xonxoff() const override { return false; }
    bool rtscts() const override { return false; }

    std::string read(std::size_t size) override {
        requireOpen();
        PollDeadline deadline(timeout_);
        while (pending_.size() < size && fill(deadline)) {
        }
        return take(std::min(size, pending_.size()));
    }

    std::string readAvailable(double seconds) override {
        requireOpen();
        PollDeadline deadline(seconds);
        if (pending_.empty() && !fill(deadline)) return {};
        return readWaiting();
    }

    std::string readWaiting() override {
        requireOpen();
        // Only what is there now: a device that keeps sending must not hold the caller.
        std::size_t left = queued();
        while (left > 0) {
            char buf[256];
            ssize_t n = ::read(fd_, buf, std::min(left, sizeof buf));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending_.append(buf, static_cast<std::size_t>(n));
            left -= static_cast<std::size_t>(n);
        }
        return take(pending_.size());
    }

    std::size_t waiting() override {
        requireOpen();
        return pending_.size() + queued();
    }

    void write(std::string_view data, const WriteStop* stop) override {
        requireOpen();
        PollDeadline deadline(writeLimit(data.size(), baudrate_, timeout_) * limitScale_);
        while (!data.empty()) {
            ssize_t n = ::write(fd_, data.data(), data.size());
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                awaitWritable(deadline, stop);
                continue;
            }
            fail("write failed", n < 0 ? errno : EIO);
        }
    }

    void flush() override {
        requireOpen();
        if (::tcdrain(fd_) != 0 && errno != EINTR) fail("flush failed", errno);
    }

private:
    void requireOpen() const {
        if (fd_ < 0) throw SerialError("Attempting to use a port that is not open");
    }

    // What the driver holds that no read has taken yet.
    std::size_t queued() const {
        int count = 0;
        if (::ioctl(fd_, FIONREAD, &count) != 0) count = 0;
        return static_cast<std::size_t>(std::max(count, 0));
    }

    void configure() {
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) fail("Could not configure port", errno);
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD | CS8;
        tio.c_cflag &= ~(PARENB | CSTOPB | CRTSCTS);
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        speed_t speed = speedFor(baudrate_);
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0) fail("Could not configure port", errno);
    }

    void applyDtr() {
        int bit = TIOCM_DTR;
        if (::ioctl(fd_, dtr_ ? TIOCMBIS : TIOCMBIC, &bit) != 0 && !noModemLines(errno)) {
            fail("Could not set DTR", errno);
        }
    }

    // Waits for input until the deadline; false when none came in time.
    bool fill(const PollDeadline& deadline) {
        for (;;) {
            // Beside the port, the thread's cancel (a scan run for a caller that was stopped).
            std::array<pollfd, 2> fds{pollfd{fd_, POLLIN, 0}, pollfd{cancelWake(), POLLIN, 0}};
            int ready = ::poll(fds.data(), fds.size(), deadline.pollMs());
            if (ready < 0 && errno == EINTR) {
                checkStop();  // a signal cut the wait short: its handler may ask to stop
                continue;
            }
            if (ready < 0) fail("read failed", errno);
            if (ready == 0) {
                if (deadline.passed()) return false;
                checkStop();  // a slice of the wait is over
                continue;
            }
            if (fds[0].revents == 0) {
                checkStop();  // cancelled: the check throws
                continue;
            }
            char buf[256];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                pending_.append(buf, static_cast<std::size_t>(n));
                return true;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) fail("read failed", errno);
            // Readable with nothing to read: the device went away (a hang-up or an unplug).
            throw SerialError(
                "device reports readiness to read but returned no data (device disconnected "
                "or multiple access on port?)");
        }
    }

    // Waits until the port takes more bytes. The wait goes in slices, each ending here, the
    // one place that asks whether the write should stop.
    void awaitWritable(const PollDeadline& deadline, const WriteStop* stop) {
        for (;;) {
            if (stop && stop->requested()) abandonWrite(kWriteStopped);
            if (deadline.passed()) abandonWrite(kWriteTimeout);
            pollfd fds[2] = {{fd_, POLLOUT, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
            int ready = ::poll(fds, 2, std::min(kWriteSliceMs, deadline.pollMs()));
            if (ready < 0 && errno != EINTR) fail("write failed", errno);
            if (ready > 0 && fds[0].revents != 0) return;
            if (ready <= 0) stopWriteIfAsked();  // a slice over, or a signal's handler ran
        }
    }

    // A Ctrl-C leaves no half command queued for the device: the next command starts clean.
    void stopWriteIfAsked() {
        try {
            checkStop();
        } catch (const StopRequest&) {
            ::tcflush(fd_, TCOFLUSH);
            throw;
        }
    }

    // The unsent rest of the command is dropped: the caller sends the whole command again or
    // not at all, and a tty's close would otherwise wait for it to drain (up to 30 s).
    [[noreturn]] void abandonWrite(const char* why) {
        ::tcflush(fd_, TCOFLUSH);
        throw SerialError(why);
    }

    std::string take(std::size_t count) {
        std::string out = pending_.substr(0, count);
        pending_.erase(0, count);
        return out;
    }

    std::optional<std::string> name_;
    int baudrate_;
    double timeout_;
    double limitScale_;
    bool dtr_ = true;
    int fd_ = -1;
    pid_t locker_ = 0;     // the process that took the port's lock
    std::string pending_;  // read ahead of the caller, up to one chunk
};

}  // namespace

std::unique_ptr<SerialPort> makeTermiosPort(const std::optional<std::string>& name, int baudrate,
                                            double timeout, double write_limit_scale) {
    return std::make_unique<TermiosPort>(name, baudrate, timeout, write_limit_scale);
}

}  // namespace orv
