#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "orv/base/clock.hpp"
#include "orv/base/file_names.hpp"
#include "orv/base/stop.hpp"
#include "orv/drivers/quarn/quarn.hpp"
#include "orv/drivers/quarn/quarn_protocol.hpp"
#include "orv/links/raw_channel_link.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/text_encode.hpp"
#include "orv/service/text_arg.hpp"

namespace orv::drivers::quarn {

namespace {

constexpr const char* kHeader = "export started.\n---------------------------\r\n";
constexpr const char* kFooter = "\n---------------------------\nexport completed.\n";

// The text Python gives an OSError of the current errno, naming the path when there is one.
[[noreturn]] void throwErrno(const std::string& path = {}) {
    std::string text = "[Errno " + std::to_string(errno) + "] " + std::strerror(errno);
    throw OSError(path.empty() ? text : text + ": '" + path + "'");
}

// The log file, opened for appending. A link planted at its name is not followed: the
// export fails instead of writing through it.
class LogFile {
public:
    explicit LogFile(const std::string& path)
        : fd_(::open(pysem::fsPath(path).c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666)) {
        if (fd_ < 0) throwErrno(path);
    }
    ~LogFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void write(std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throwErrno();
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
};

// One level of folder, as os.mkdir makes it: its parent must exist.
void ensureFolder(const std::string& folder) {
    std::error_code ec;
    const std::string name = pysem::fsPath(folder);
    if (std::filesystem::is_directory(name, ec)) return;
    if (::mkdir(name.c_str(), 0777) != 0) throwErrno(folder);
}

// The wall clock as the host's datetime.now() reads it: time() reads a copy of the seconds
// that the kernel updates once a tick, so just after a second begins it still gives the one
// before, and the file's name would be a second older than the export.
std::string localStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    ::tzset();
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Puts the link's receive time-out back on every way out of the dump.
class TimeoutRestore {
public:
    explicit TimeoutRestore(RawChannelLink& raw) : raw_(raw), previous_(raw.connTimeout()) {}
    ~TimeoutRestore() {
        if (done_) return;
        try {
            raw_.setConnTimeout(previous_);
        } catch (const std::exception&) {    // the dump's own failure is the one to report
        } catch (const StopRequest& stop) {  // a destructor may not throw it on
            reportIgnoredStop(stop, "device log time-out restore");
        }
    }
    TimeoutRestore(const TimeoutRestore&) = delete;
    TimeoutRestore& operator=(const TimeoutRestore&) = delete;

    void restore() {
        done_ = true;
        raw_.setConnTimeout(previous_);
    }

private:
    RawChannelLink& raw_;
    Value previous_;
    bool done_ = false;
};

// What the dump brought: the ASCII bytes in order, and why it ended early, when it did.
struct Dump {
    std::string text;
    std::optional<std::string> cutShort;
};

void keepAscii(std::string& text, std::string_view bytes) {
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x80) text.push_back(c);
    }
}

// Receives until the instrument falls silent. A closed peer, a broken receive or a bound
// passed also end it, with what arrived so far.
Dump receiveDump(RawChannelLink& raw, double started) {
    Dump dump;
    std::size_t received = 0;
    for (;;) {
        if (clock().monotonic() - started > kDumpTimeLimit) {
            dump.cutShort = fmt::format("the dump went on past {} s", kDumpTimeLimit);
            return dump;
        }
        RawReceipt receipt = raw.receiveRaw(kDumpReadSize);
        switch (receipt.kind) {
            case RawReceipt::Kind::TimedOut:
                return dump;
            case RawReceipt::Kind::Closed:
                dump.cutShort = "the instrument closed the link during the dump";
                return dump;
            case RawReceipt::Kind::Failed:
                dump.cutShort = "the dump's receive failed: " + receipt.failure.str();
                return dump;
            case RawReceipt::Kind::Data:
                break;
        }
        received += receipt.bytes.size();
        keepAscii(dump.text, receipt.bytes);
        if (received > kDumpByteLimit) {
            dump.cutShort = fmt::format("the dump went on past {} bytes", kDumpByteLimit);
            return dump;
        }
    }
}

Dump dumpDeviceLog(RawChannelLink& raw, double started) {
    std::unique_lock hold = raw.holdExclusive();
    TimeoutRestore timeout(raw);
    raw.setConnTimeout(Value(kDumpSilence));
    Dump dump;
    if (std::optional<RetType> refused = raw.pureSendTcpCmd(Value(dumpLogCommand()))) {
        dump.cutShort = "the dump request was not sent: " + refused->str();
    } else {
        dump = receiveDump(raw, started);
    }
    timeout.restore();
    return dump;
}

}  // namespace

RetType Quarn::exportDevLog(const Value& export_folder) {
    try {
        // The serial number becomes part of a file name; the facade checked it, but a
        // driver can be made without the facade.
        if (!isSafeFileName(sn())) throw ValueError("Serial number unfit for a file name: " + sn());
        const std::string& folder = requirePathText(export_folder, "export_folder");
        ensureFolder(folder);
        const std::string path =
            (std::filesystem::path(folder) / ("DevLog_" + sn() + "_" + localStamp() + ".log"))
                .string();
        LogFile file(path);
        file.write(kHeader);
        const double started = clock().monotonic();
        if (!connection())
            throw AttributeError("'NoneType' object has no attribute 'pureSendTcpCmd'");
        const Dump dump = dumpDeviceLog(connection()->rawChannel(), started);
        file.write(dump.text);
        file.write(kFooter);
        if (dump.cutShort) throw RuntimeError("Device log may be cut short: " + *dump.cutShort);
        logger().info("Export log: {} completed, takes {:.6f}s", path,
                      clock().monotonic() - started);
        return RetType();
    } catch (const std::exception&) {
        log::logFailure(logger(), "exception");
        return RetType(RetCode::ERROR_EXPORT_LOG, "exception");
    }
}

}  // namespace orv::drivers::quarn
