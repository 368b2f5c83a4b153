#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv/links/write_stop.hpp"
#include "orv/pysem/errors.hpp"

// The serial-port seam under the serial link and the serial-port scanner: ports are made and
// listed by a SerialSystem, which tests replace to hand in a pty or a listed port.
namespace orv {

// A failure the serial layer reports: a port missing, refused or busy, or a read or write
// error. The scanner tells a refusal of access by the operating system by its error number.
class SerialError : public OSError {
public:
    explicit SerialError(const std::string& message, int errnum = 0, std::string os_text = {})
        : OSError(message), errnum_(errnum), osText_(os_text.empty() ? message : os_text) {}
    int errnum() const { return errnum_; }
    // The operating system's own text, "[Errno 13] Permission denied: '/dev/ttyUSB0'".
    const std::string& osText() const { return osText_; }

private:
    int errnum_;
    std::string osText_;
};

inline constexpr const char* kWriteTimeout = "Write timeout";
inline constexpr const char* kWriteStopped = "Write stopped: the port is being closed";

// The longest a write of `bytes` may take: the read time-out, plus 10 bits a byte at the baud
// rate (8N1 with its start and stop bits), and never under a second.
double writeLimit(std::size_t bytes, int baudrate, double read_timeout);

// One serial port. It is made unopened; settings made before open() take effect when it opens.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    virtual void open() = 0;  // SerialError when missing, refused, busy or already open
    virtual bool isOpen() const = 0;
    virtual void close() = 0;  // nothing happens when it is not open

    virtual void setTimeout(double seconds) = 0;  // read time-out
    virtual double timeout() const = 0;
    // A port without modem lines (a pty) ignores the request: it must not fail the caller.
    virtual void setDtr(bool asserted) = 0;
    virtual bool dtr() const = 0;  // the state asked for
    virtual bool dsr() = 0;        // false where the port has no modem lines
    virtual bool xonxoff() const = 0;
    virtual bool rtscts() const = 0;

    // Up to `size` bytes; fewer when the read time-out expires first.
    virtual std::string read(std::size_t size) = 0;
    // What has arrived, once something has: waits at most `seconds` for the first byte and
    // returns nothing when none came. A reply whose lines end in CR alone, or which is read
    // over several reads, is cut into lines by the caller, with one time-out for all reads.
    virtual std::string readAvailable(double seconds) = 0;
    // Without waiting: what has arrived and no read has taken yet.
    virtual std::string readWaiting() = 0;
    // Without waiting or reading: how many bytes readWaiting() would take now.
    virtual std::size_t waiting() = 0;
    // Returns once every byte has been handed over. A device that stops reading must not hold
    // the caller for ever: the write fails (SerialError kWriteTimeout) when it has not finished
    // within the read time-out plus the bytes' time on the wire at the baud rate, a second at
    // least, and at once (kWriteStopped) while `stop` is requested. What was not handed over
    // by then is discarded. A port nothing else can close takes no stop.
    virtual void write(std::string_view data, const WriteStop* stop) = 0;
    void write(std::string_view data) { write(data, nullptr); }
    virtual void flush() = 0;  // waits until pending output has been sent
};

// One entry of the port listing.
struct SerialPortInfo {
    std::string device;       // "/dev/ttyUSB0"
    std::string description;  // the USB product text, or "n/a"
    std::string hwid;         // "USB VID:PID=1A86:7523 SER=... LOCATION=1-1.2:1.0", or "n/a"
};

// The listing order: device names compared with their digit runs as numbers, so ttyUSB2
// comes before ttyUSB10.
bool portOrder(const SerialPortInfo& a, const SerialPortInfo& b);

class SerialSystem {
public:
    virtual ~SerialSystem() = default;
    // An unopened port; an absent name fails at open().
    virtual std::unique_ptr<SerialPort> makePort(const std::optional<std::string>& name,
                                                 int baudrate, double timeout) = 0;
    virtual std::vector<SerialPortInfo> listPorts() = 0;
};

// The system links and scanners use when they were given none: by default termios ports
// and the ports the kernel lists under /sys/class/tty.
std::shared_ptr<SerialSystem> serialSystem();
// nullptr restores the default.
void setSerialSystem(std::shared_ptr<SerialSystem> system);

}  // namespace orv
