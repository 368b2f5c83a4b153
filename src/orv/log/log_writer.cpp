#include "orv/log/log_writer.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/text_encode.hpp"

namespace orv::log {

namespace {

// Past this many gathered bytes the lines are written at once, whatever the caller does.
constexpr std::size_t kBufferLimit = 64 * 1024;

// len() of the record as Python's str: RotatingFileHandler measures a record in characters.
std::size_t characters(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::atomic<std::uint64_t> writersMade{0};

std::string backupName(const std::string& path, int index) {
    return path + "." + std::to_string(index);
}

// As doRollover moves a file: only when it exists, and onto a name first made free. ext4
// writes out at once a file renamed over another (its guard for saves made by replacing a
// file), which for 50 MB of fresh lines held the writer, and every thread with records to
// write, for as long as 20 ms a rotation.
void moveFile(const std::string& fromName, const std::string& toName) {
    const std::string from = pysem::fsEncode(fromName), to = pysem::fsEncode(toName);
    if (::access(from.c_str(), F_OK) != 0) return;
    ::unlink(to.c_str());
    std::rename(from.c_str(), to.c_str());
}

}  // namespace

// A fork must neither copy gathered lines into the child (both processes would write them)
// nor leave a writer locked there by a thread the child does not have: before a fork every
// writer writes what it gathered and stays locked until the fork is done, in both processes.
class LogWriter::ForkGuard {
public:
    static void add(LogWriter* writer) {
        static std::once_flag installed;
        std::call_once(installed, [] { pthread_atfork(&prepare, &release, &release); });
        const std::lock_guard lock(mutex());
        writers().insert(writer);
    }
    static void remove(LogWriter* writer) {
        const std::lock_guard lock(mutex());
        writers().erase(writer);
    }

private:
    static std::mutex& mutex() {
        static auto* m = new std::mutex();  // left alive: a fork may come during exit
        return *m;
    }
    static std::set<LogWriter*>& writers() {
        static auto* w = new std::set<LogWriter*>();
        return *w;
    }
    static void prepare() {
        mutex().lock();
        for (LogWriter* writer : writers()) {
            writer->mutex_.lock();
            writer->writeLocked();
        }
    }
    static void release() {
        for (LogWriter* writer : writers()) writer->mutex_.unlock();
        mutex().unlock();
    }
};

LogWriter::LogWriter(std::string path, RotationLimits limits)
    : path_(std::move(path)),
      serial_(writersMade.fetch_add(1, std::memory_order_relaxed)),
      maxBytes_(limits.maxBytes),
      backupCount_(limits.backupCount) {
    {
        std::lock_guard lock(mutex_);
        openLocked();
    }
    ForkGuard::add(this);
}

LogWriter::~LogWriter() {
    ForkGuard::remove(this);
    close();
}

void LogWriter::setLimits(RotationLimits limits) {
    maxBytes_.store(limits.maxBytes, std::memory_order_relaxed);
    backupCount_.store(limits.backupCount, std::memory_order_relaxed);
}

// Each lock is let go before the next is taken: a fork locks every writer, in its own order.
LogWriter::Target LogWriter::lockTarget() {
    Target target{nullptr, this, std::unique_lock(mutex_)};
    while (target.writer->successor_) {
        std::shared_ptr<LogWriter> next = target.writer->successor_;
        target.lock.unlock();
        target.keep = std::move(next);
        target.writer = target.keep.get();
        target.lock = std::unique_lock(target.writer->mutex_);
    }
    return target;
}

void LogWriter::append(std::string_view lines) {
    Target target = lockTarget();
    target.writer->beginBatchLocked();
    target.writer->appendLocked(lines);
    target.writer->publishPendingLocked();
}

void LogWriter::appendRecords(std::string_view text, std::span<const std::size_t> ends) {
    Target target = lockTarget();
    target.writer->appendRecordsLocked(text, ends);
    target.writer->publishPendingLocked();
}

void LogWriter::writeRecords(std::string_view text, std::span<const std::size_t> ends) {
    Target target = lockTarget();
    target.writer->appendRecordsLocked(text, ends);
    target.writer->writeLocked();
}

void LogWriter::appendRecordsLocked(std::string_view text, std::span<const std::size_t> ends) {
    beginBatchLocked();
    if (!rotatesWithin(text.size())) {
        appendLocked(text);  // no record of them reaches the limit: all at once
        return;
    }
    std::size_t from = 0;
    for (const std::size_t end : ends) {
        appendLocked(text.substr(from, end - from));
        from = end;
    }
}

bool LogWriter::rotates() const { return maxBytes_.load(std::memory_order_relaxed) > 0; }

// The file's size is measured once a batch (one fstat, where a stat per record would cost as
// much as the record), and again before rotating: another writer's lines or a truncation
// (logrotate's copytruncate) between two batches count as RotatingFileHandler, which seeks to
// the file's end for every record, counts them.
void LogWriter::beginBatchLocked() {
    if (fd_ < 0)
        openLocked();
    else if (rotates())
        measureLocked();
}

void LogWriter::measureLocked() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return;
    fileSize_ = static_cast<std::uint64_t>(st.st_size);
    regular_ = S_ISREG(st.st_mode);
}

void LogWriter::measureOrOpenLocked() {
    if (fd_ < 0)
        openLocked();
    else
        measureLocked();
}

// Whether `length` more would reach the size at which the file is rotated. An empty file is
// not rotated while backups are kept (a record longer than maxBytes would push a kept file out
// for nothing); without backups it is reopened as RotatingFileHandler reopens it, which makes a
// deleted file anew.
bool LogWriter::rotatesWithin(std::size_t length) const {
    const std::uint64_t size = fileSize_ + buffer_.size();
    return rotates() && regular_ &&
           (size > 0 || backupCount_.load(std::memory_order_relaxed) <= 0) &&
           size + length >= maxBytes_.load(std::memory_order_relaxed);
}

// As RotatingFileHandler asks before each record: something other than a regular file at the
// path (a folder, a FIFO, a link to /dev/null put in place of a moved log) is neither moved
// nor opened; the lines go on into the file open now. Asked only once the size says rotate:
// a stat per batch would cost more than the records.
bool LogWriter::rotationDueLocked(std::size_t length) const {
    if (!rotatesWithin(length)) return false;
    struct stat st {};
    // A name the system cannot be given exists for no one, as os.path.exists answers.
    return !pysem::fsEncodable(path_) || ::stat(pysem::fsEncode(path_).c_str(), &st) != 0 ||
           S_ISREG(st.st_mode);
}

// A record's bytes are at least its characters: only a record whose bytes reach the limit
// needs counting.
void LogWriter::appendLocked(std::string_view record) {
    if (fd_ < 0) openLocked();
    if (rotatesWithin(record.size())) {
        const std::size_t length = characters(record);
        if (rotatesWithin(length)) {
            writeLocked();
            measureLocked();
            if (rotationDueLocked(length)) rotateLocked();
        }
    }
    buffer_.append(record);
    if (buffer_.size() >= kBufferLimit) writeLocked();
}

// Only lines left in the buffer are pending. Lines that writeRecords writes in the same hold
// never are: a flush at the end of another thread's operation, made with the GIL held, would
// otherwise wait for that write although none of its lines are in it.
void LogWriter::publishPendingLocked() {
    pending_.store(!buffer_.empty(), std::memory_order_release);
}

void LogWriter::flush() {
    if (!pending_.load(std::memory_order_acquire) && !handsOn_.load(std::memory_order_acquire)) {
        return;
    }
    Target target = lockTarget();
    target.writer->writeLocked();
}

LogWriter::FileState LogWriter::state() {
    Target target = lockTarget();
    LogWriter& writer = *target.writer;
    writer.measureOrOpenLocked();
    return {writer.fileSize_ + writer.buffer_.size(), writer.rotations_};
}

std::optional<std::uint64_t> LogWriter::rotationDueFor(std::size_t characters) {
    Target target = lockTarget();
    LogWriter& writer = *target.writer;
    writer.measureOrOpenLocked();
    if (!writer.rotationDueLocked(characters)) return std::nullopt;
    return writer.rotations_;
}

void LogWriter::rotate(std::optional<std::uint64_t> unlessRotatedSince) {
    Target target = lockTarget();
    LogWriter& writer = *target.writer;
    if (unlessRotatedSince && *unlessRotatedSince != writer.rotations_) return;
    if (writer.fd_ < 0) writer.openLocked();
    writer.writeLocked();
    writer.rotateLocked();
}

void LogWriter::reopen() {
    Target target = lockTarget();
    LogWriter& writer = *target.writer;
    writer.writeLocked();
    if (writer.fd_ >= 0) ::close(writer.fd_);
    writer.fd_ = -1;
    writer.openLocked();
}

void LogWriter::close(std::shared_ptr<LogWriter> successor) {
    std::lock_guard lock(mutex_);
    writeLocked();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!successor_ && successor && successor->serial_ > serial_) {
        successor_ = std::move(successor);
        handsOn_.store(true, std::memory_order_release);
    }
}

bool LogWriter::closed() const {
    std::lock_guard lock(mutex_);
    return fd_ < 0;
}

void LogWriter::openLocked() {
    fd_ = ::open(pysem::fsEncode(path_).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) throw OSError(errno, path_);
    fileSize_ = 0;
    measureLocked();
}

// A failed write (a full disk) drops the lines rather than holding every later record back:
// the file then misses them, as a Python handler's file would.
void LogWriter::writeLocked() {
    std::size_t done = 0;
    while (fd_ >= 0 && done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    fileSize_ += done;
    buffer_.clear();
    pending_.store(false, std::memory_order_release);
}

// As RotatingFileHandler.doRollover: name.N-1 -> name.N, ..., name -> name.1, a new name; with
// no backups only the new name: the file opened again at its path.
void LogWriter::rotateLocked() {
    const int backups = backupCount_.load(std::memory_order_relaxed);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (backups > 0) {
        for (int i = backups - 1; i >= 1; --i)
            moveFile(backupName(path_, i), backupName(path_, i + 1));
        moveFile(path_, backupName(path_, 1));
    }
    ++rotations_;
    openLocked();
}

}  // namespace orv::log
