#include "orv/log/log_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "orv/base/stop.hpp"
#include "orv/lock_handover/held_locks.hpp"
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

// How much of `bytes` the file took, and the errno that ended the write early; 0 when all of
// it went. A write cut short counts as one a signal interrupted (EINTR): a signal that comes
// after some bytes went ends a blocking write that way, and the host is asked before the
// next write may block again, as Python's buffered files ask.
struct Written {
    std::size_t bytes = 0;
    int error = 0;
};

Written writeAll(int fd, std::string_view bytes) {
    Written done;
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) {
        done.error = n < 0 ? errno : EIO;
        return done;
    }
    done.bytes = static_cast<std::size_t>(n);
    if (done.bytes < bytes.size()) done.error = EINTR;
    return done;
}

// A write a signal interrupted asks the host whether to stop (Python: its signal handlers, a
// Ctrl-C raising KeyboardInterrupt), outside every lock of the writer. Not for a record made
// under a lock of the core that is no order lock, where the host's code may not run: what the
// file did not take waits for the next write, and Python handles the signal once the thread
// is back in its code.
bool mayAskHost() { return !held_locks::holdsLockThatStays(); }

void askHostAfter(bool interrupted) {
    if (interrupted && mayAskHost()) checkStop();
}

}  // namespace

LogWriter::LogWriter(std::string path, RotationLimits limits)
    : path_(std::move(path)),
      serial_(writersMade.fetch_add(1, std::memory_order_relaxed)),
      maxBytes_(limits.maxBytes),
      backupCount_(limits.backupCount) {
    const std::lock_guard turn(turn_);
    const std::lock_guard lock(mutex_);
    openLocked();
}

LogWriter::~LogWriter() {
    Target target{nullptr, this, std::unique_lock(turn_), std::unique_lock(mutex_)};
    try {
        closeLocked(target, nullptr, false);
    } catch (const OSError&) {
        // Lines a full disk held back are lost with the writer; no one is left to tell.
    }
}

void LogWriter::setLimits(RotationLimits limits) {
    maxBytes_.store(limits.maxBytes, std::memory_order_relaxed);
    backupCount_.store(limits.backupCount, std::memory_order_relaxed);
}

// Each writer's turn and lock are let go before the next one's are taken: a fork locks every
// writer, in its own order.
LogWriter::Target LogWriter::lockTarget() {
    Target target{nullptr, this, std::unique_lock(turn_), std::unique_lock(mutex_)};
    while (target.writer->successor_) {
        std::shared_ptr<LogWriter> next = target.writer->successor_;
        target.lock.unlock();
        target.turn.unlock();
        target.keep = std::move(next);
        target.writer = target.keep.get();
        target.turn = std::unique_lock(target.writer->turn_);
        target.lock = std::unique_lock(target.writer->mutex_);
    }
    target.writer->interrupted_ = false;
    return target;
}

// The records are kept when a stop ends the wait for the turn, gathered for whoever writes
// next: a Ctrl-C ends the wait, not the records.
LogWriter::Target LogWriter::lockTargetKeeping(std::string_view text,
                                               std::span<const std::size_t> ends) {
    try {
        return lockTarget();
    } catch (const StopRequest&) {
        keep(text, ends);
        throw;
    }
}

void LogWriter::keep(std::string_view text, std::span<const std::size_t> ends) {
    std::shared_ptr<LogWriter> successor;
    {
        const std::lock_guard lock(mutex_);
        if (!successor_) {
            gatherLocked(text, ends);
            publishPendingLocked();
            return;
        }
        successor = successor_;
    }
    successor->keep(text, ends);
}

// Until everything gathered is written, a failure is raised or the host stops the call (or a
// signal comes where the host may not be asked: see mayAskHost).
void LogWriter::writeOut(Target& target) {
    for (;;) {
        target.writer->writeLocked();
        if (!std::exchange(target.writer->interrupted_, false)) return;
        target.lock.unlock();
        target.turn.unlock();
        const bool asked = mayAskHost();
        if (asked) checkStop();
        target.turn.lock();
        target.lock.lock();
        if (!asked) return;
    }
}

void LogWriter::append(std::string_view lines) {
    const std::size_t end = lines.size();
    bool interrupted = false;
    {
        Target target = lockTargetKeeping(lines, {&end, 1});
        target.writer->beginBatchLocked();
        target.writer->appendLocked(lines, {&end, 1});
        target.writer->publishPendingLocked();
        interrupted = std::exchange(target.writer->interrupted_, false);
        target.writer->raiseFailureLocked();
    }
    askHostAfter(interrupted);
}

void LogWriter::appendRecords(std::string_view text, std::span<const std::size_t> ends) {
    bool interrupted = false;
    {
        Target target = lockTargetKeeping(text, ends);
        target.writer->appendRecordsLocked(text, ends);
        target.writer->publishPendingLocked();
        interrupted = std::exchange(target.writer->interrupted_, false);
        target.writer->raiseFailureLocked();
    }
    askHostAfter(interrupted);
}

void LogWriter::writeRecords(std::string_view text, std::span<const std::size_t> ends) {
    Target target = lockTargetKeeping(text, ends);
    target.writer->appendRecordsLocked(text, ends);
    writeOut(target);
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
    if (!buffer_.empty() && buffer_.size() + text.size() > kKeepLimit && !interrupted_) {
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
    if (!pending()) return;
    Target target = lockTarget();
    writeOut(target);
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
    bool interrupted = false;
    {
        Target target = lockTarget();
        LogWriter& writer = *target.writer;
        if (unlessRotatedSince && *unlessRotatedSince != writer.rotations_) return;
        if (writer.fd_ < 0) writer.openLocked();
        if (writer.writtenOutLocked()) writer.rotateLocked();
        interrupted = std::exchange(writer.interrupted_, false);
        writer.raiseFailureLocked();
    }
    askHostAfter(interrupted);
}

bool LogWriter::readyToRotate() {
    bool ready = false, interrupted = false;
    {
        Target target = lockTarget();
        ready = target.writer->writtenOutLocked();
        interrupted = std::exchange(target.writer->interrupted_, false);
    }
    askHostAfter(interrupted);
    return ready;
}

// Held back by a full disk (or a write a signal interrupted): the file is not rotated, and the
// record that asked for the rotation reports the failure when it is written, rather than
// being lost to it.
bool LogWriter::writtenOutLocked() {
    writeLocked();
    if (buffer_.empty()) return true;
    failure_ = 0;
    return false;
}

void LogWriter::reopen() {
    Target target = lockTarget();
    LogWriter& writer = *target.writer;
    writeOut(target);
    if (writer.fd_ >= 0) ::close(writer.fd_);
    writer.fd_ = -1;
    writer.openLocked();
    writer.raiseFailureLocked();
}

void LogWriter::close(std::shared_ptr<LogWriter> successor) {
    Target target{nullptr, this, std::unique_lock(turn_), std::unique_lock(mutex_)};
    closeLocked(target, std::move(successor), true);
}

// As a Python file's close(): what cannot be written then is lost, and the failure raised.
// A write a signal interrupts asks the host whether to stop, unless no one is left to ask (the
// writer's destruction), when its lines are lost with it.
void LogWriter::closeLocked(Target& target, std::shared_ptr<LogWriter> successor, bool askHost) {
    if (askHost)
        writeOut(target);
    else
        writeLocked();
    interrupted_ = false;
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

// Opening a FIFO waits for a reader: the lock is let go meanwhile (the caller holds the turn).
void LogWriter::openLocked() {
    const std::string path = pysem::fsPath(path_);
    mutex_.unlock();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    const int error = errno;
    mutex_.lock();
    if (fd < 0) throw OSError(error, path_);
    fd_ = fd;
    fileSize_ = 0;
    measureLocked();
}

// The lines go to the file with the lock let go (the caller holds the turn): other threads
// gather theirs behind them meanwhile, and a fork finds them whole. What a failed write (a full
// disk) or a signal left unwritten is kept, in order, for the next write, as a Python file's
// buffer keeps it; the failure is raised when the call ends.
void LogWriter::writeLocked() {
    if (fd_ < 0 || buffer_.empty() || interrupted_) return;
    writing_.swap(buffer_);
    publishPendingLocked();
    const int fd = fd_;
    mutex_.unlock();
    const Written done = writeAll(fd, writing_);
    mutex_.lock();
    fileSize_ += done.bytes;
    buffer_.insert(0, writing_, done.bytes);  // before what others gathered meanwhile
    writing_.clear();
    const std::uint64_t written = gathered_ - buffer_.size();
    while (!recordEnds_.empty() && recordEnds_.front() <= written) recordEnds_.pop_front();
    publishPendingLocked();
    if (done.error == EINTR)
        interrupted_ = true;
    else if (done.error != 0)
        failure_ = done.error;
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

// The fork's prepare step holds the lock; the child's thread is the forking one, which held
// neither the turn nor any write in flight. Nothing here frees memory the child may need.
void LogWriter::resetInChild() noexcept {
    discardLocked();
    writing_.clear();
    interrupted_ = false;
    failure_ = 0;
    dropped_ = 0;
    publishPendingLocked();
    mutex_.unlock();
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
