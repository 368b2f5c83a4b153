#include "orv/log/log_writer.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/text_encode.hpp"

namespace orv::log {

namespace {

// Past this many gathered bytes the lines are written at once, whatever the caller does.
constexpr std::size_t kBufferLimit = 64 * 1024;
// What a file that takes no more lines (a full disk, a quota) may hold back for when it takes
// them again; records past it are dropped whole, and the drop reported.
constexpr std::size_t kKeepLimit = 4 * 1024 * 1024;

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

// A rotation step that failed: its errno and the name it failed on, as the host's error names
// it; no error when none did.
struct StepFailure {
    int error = 0;
    std::string name;
};

// As doRollover frees a name: removed when it exists, whatever is to take its place.
StepFailure removeFile(const std::string& name) {
    if (::unlink(pysem::fsPath(name).c_str()) == 0 || errno == ENOENT) return {};
    return {errno, name};
}

// As doRollover moves a file: only when it exists, and onto a name first made free. ext4
// writes out at once a file renamed over another (its guard for saves made by replacing a
// file), which for 50 MB of fresh lines held the writer, and every thread with records to
// write, for as long as 20 ms a rotation.
StepFailure moveFile(const std::string& fromName, const std::string& toName) {
    const std::string from = pysem::fsPath(fromName), to = pysem::fsPath(toName);
    if (::access(from.c_str(), F_OK) != 0) return {};
    if (StepFailure failed = removeFile(toName); failed.error != 0) return failed;
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    return {errno, fromName};
}

}  // namespace

// A fork must neither copy gathered lines into the child (both processes would write them)
// nor leave a writer locked there by a thread the child does not have: before a fork every
// writer writes what it gathered and stays locked until the fork is done, in both processes.
// Lines a full disk holds back stay the parent's to write; the next flush reports the failure.
class LogWriter::ForkGuard {
public:
    static void add(LogWriter* writer) {
        static std::once_flag installed;
        std::call_once(installed, [] { pthread_atfork(&prepare, &releaseParent, &releaseChild); });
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
    static void releaseParent() { release(false); }
    static void releaseChild() { release(true); }
    static void release(bool child) {
        for (LogWriter* writer : writers()) {
            writer->failure_ = 0;
            writer->failedName_.clear();
            if (child) writer->discardLocked();
            writer->publishPendingLocked();
            writer->mutex_.unlock();
        }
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
    try {
        close();
    } catch (const OSError&) {
        // Lines a full disk held back are lost with the writer; no one is left to tell.
    }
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
    const std::size_t end = lines.size();
    Target target = lockTarget();
    target.writer->beginBatchLocked();
    target.writer->appendLocked(lines, {&end, 1});
    target.writer->publishPendingLocked();
    target.writer->raiseFailureLocked();
}

void LogWriter::appendRecords(std::string_view text, std::span<const std::size_t> ends) {
    Target target = lockTarget();
    target.writer->appendRecordsLocked(text, ends);
    target.writer->publishPendingLocked();
    target.writer->raiseFailureLocked();
}

void LogWriter::writeRecords(std::string_view text, std::span<const std::size_t> ends) {
    Target target = lockTarget();
    target.writer->appendRecordsLocked(text, ends);
    target.writer->writeLocked();
    target.writer->raiseFailureLocked();
}

void LogWriter::appendRecordsLocked(std::string_view text, std::span<const std::size_t> ends) {
    beginBatchLocked();
    if (!rotatesWithin(text.size()) && buffer_.size() + text.size() <= kKeepLimit) {
        appendLocked(text, ends);  // no record of them reaches a limit: all at once
        return;
    }
    std::size_t from = 0;
    for (const std::size_t end : ends) {
        const std::size_t length = end - from;
        appendLocked(text.substr(from, length), {&length, 1});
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
    return !pysem::fsEncodable(path_) || ::stat(pysem::fsPath(path_).c_str(), &st) != 0 ||
           S_ISREG(st.st_mode);
}

// Records in `text` that end at `ends`; only one when it may rotate the file or pass the keep
// limit. A record's bytes are at least its characters: only a record whose bytes reach the
// limit needs counting. Lines a full disk holds back keep the file from rotating: the cut line
// they may begin with ends in the file it began in, once there is room.
void LogWriter::appendLocked(std::string_view text, std::span<const std::size_t> ends) {
    if (fd_ < 0) openLocked();
    if (rotatesWithin(text.size())) {
        const std::size_t length = characters(text);
        if (rotatesWithin(length)) {
            writeLocked();
            measureLocked();
            if (buffer_.empty() && rotationDueLocked(length)) rotateLocked();
        }
    }
    if (buffer_.size() + text.size() > kKeepLimit) writeLocked();
    // The file refuses lines; a record of any size goes to one that takes them.
    if (!buffer_.empty() && buffer_.size() + text.size() > kKeepLimit) {
        dropped_ += ends.size();
        return;
    }
    gatherLocked(text, ends);
    if (buffer_.size() >= kBufferLimit) writeLocked();
}

void LogWriter::gatherLocked(std::string_view text, std::span<const std::size_t> ends) {
    buffer_.append(text);
    for (const std::size_t end : ends) recordEnds_.push_back(gathered_ + end);
    gathered_ += text.size();
}

// Throws away what waits to be written: the number of records lost.
std::size_t LogWriter::discardLocked() {
    const std::size_t records = recordEnds_.size();
    buffer_.clear();
    recordEnds_.clear();
    return records;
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
    target.writer->raiseFailureLocked();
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
    if (!writer.writtenOutLocked()) return;
    writer.rotateLocked();
    writer.raiseFailureLocked();
}

bool LogWriter::readyToRotate() {
    Target target = lockTarget();
    return target.writer->writtenOutLocked();
}

// Held back by a full disk: the file is not rotated, and the record that asked for the
// rotation reports the failure when it is written, rather than being lost to it.
bool LogWriter::writtenOutLocked() {
    writeLocked();
    if (buffer_.empty()) return true;
    failure_ = 0;
    return false;
}

void LogWriter::reopen() {
    Target target = lockTarget();
    LogWriter& writer = *target.writer;
    writer.writeLocked();
    if (writer.fd_ >= 0) ::close(writer.fd_);
    writer.fd_ = -1;
    writer.openLocked();
    writer.raiseFailureLocked();
}

// As a Python file's close(): what cannot be written then is lost, and the failure raised.
void LogWriter::close(std::shared_ptr<LogWriter> successor) {
    std::lock_guard lock(mutex_);
    writeLocked();
    dropped_ += discardLocked();
    publishPendingLocked();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!successor_ && successor && successor->serial_ > serial_) {
        successor_ = std::move(successor);
        handsOn_.store(true, std::memory_order_release);
    }
    raiseFailureLocked();
}

bool LogWriter::closed() const {
    std::lock_guard lock(mutex_);
    return fd_ < 0;
}

void LogWriter::openLocked() {
    fd_ = ::open(pysem::fsPath(path_).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) throw OSError(errno, path_);
    fileSize_ = 0;
    measureLocked();
}

// What a failed write (a full disk) could not write is kept, in order, for the next write, as
// a Python file's buffer keeps it; the failure is raised when the call ends.
void LogWriter::writeLocked() {
    std::size_t done = 0;
    while (fd_ >= 0 && done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure_ = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    fileSize_ += done;
    buffer_.erase(0, done);
    const std::uint64_t written = gathered_ - buffer_.size();
    while (!recordEnds_.empty() && recordEnds_.front() <= written) recordEnds_.pop_front();
    publishPendingLocked();
}

// The failure of the call now ending, as the host's file raises it; records dropped to stay
// within kKeepLimit are counted in the text.
void LogWriter::raiseFailureLocked() {
    const int failed = std::exchange(failure_, 0);
    const std::size_t dropped = std::exchange(dropped_, 0);
    const std::string name = std::exchange(failedName_, {});
    if (failed == 0 && dropped == 0) return;
    const OSError failure(failed != 0 ? failed : EIO, name.empty() ? path_ : name);
    if (dropped == 0) throw failure;
    throw OSError(std::string(failure.what()) + " (" + std::to_string(dropped) +
                  (dropped == 1 ? " record" : " records") + " dropped, " +
                  std::to_string(buffer_.size()) + " bytes wait to be written)");
}

// As RotatingFileHandler.doRollover: name.N-1 -> name.N, ..., name -> name.1, a new name; with
// no backups only the new name: the file opened again at its path. name.1 is freed even when
// the log file was moved away, as doRollover frees it. A step that fails ends the rotation
// there, as its exception ends doRollover, and is raised when the call ends.
void LogWriter::rotateLocked() {
    const int backups = backupCount_.load(std::memory_order_relaxed);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    StepFailure failed;
    for (int i = backups - 1; i >= 1 && failed.error == 0; --i)
        failed = moveFile(backupName(path_, i), backupName(path_, i + 1));
    if (backups > 0 && failed.error == 0) {
        const std::string first = backupName(path_, 1);
        failed = removeFile(first);
        if (failed.error == 0) failed = moveFile(path_, first);
    }
    if (failed.error != 0) {
        failure_ = failed.error;
        failedName_ = std::move(failed.name);
    }
    ++rotations_;
    openLocked();
}

}  // namespace orv::log
