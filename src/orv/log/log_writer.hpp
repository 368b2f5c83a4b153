#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orv/base/stoppable_mutex.hpp"
#include "orv/fork/after_fork.hpp"
#include "orv/fork/fork_safe_mutex.hpp"

// One log file written from native code and from Python's logging alike, so that the records
// of both stay in the order they were made. Lines are gathered in memory and written when the
// caller flushes (the end of an operation, a record from Python) or the buffer fills; the file
// is rotated by size as Python's RotatingFileHandler rotates it ("name", "name.1", ...), always
// between two lines, and decides as it does: on the file's own size (another writer's lines and
// a truncation count) and the record's length in characters. A regular file that is empty is
// never rotated, nor one whose path holds something other than a regular file by then. With no
// backups kept, a "rotation" closes the file and opens its path again, so a file deleted or
// moved away is made anew. A writer closed in favour of a newer one on the same file (its
// handler replaced) hands whatever still reaches it on to that one: threads that gathered lines
// for it before the change write them there, once, after what it wrote itself.
// What a full disk (or a quota) will not take is held back and written, in order, once the
// file takes lines again; the file is not rotated meanwhile, so no line is cut across two
// files. Each call that meets such a failure, or a rotation step that fails, raises it as
// orv::OSError once its lines are kept; past a few MB held back, further records are
// dropped whole and the error says how many.
// The file is written outside the writer's lock, which guards only the gathered lines: a write
// blocked on a stalled file or FIFO keeps neither a fork nor a thread gathering lines waiting
// for it. Work on the file (a write, an open, a rotation) takes one turn at a time, so the
// lines reach it in order; a wait for the turn ends at a stop (StopRequest), and so does a
// blocked write a signal interrupts (the lines it did not write stay gathered for the next).
namespace orv::log {

struct RotationLimits {          // all zero: the writer rotates only when told to
    std::uint64_t maxBytes = 0;  // 0: the file is never rotated
    int backupCount = 0;         // 0: rotating reopens the file at its path, renaming nothing
};

class LogWriter {
public:
    // Opens (creates) `path` for appending; throws orv::OSError when it cannot.
    LogWriter(std::string path, RotationLimits limits);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    const std::string& path() const { return path_; }
    void setLimits(RotationLimits limits);

    // Adds one record (whole lines, each ending in a newline). Reopens the file if it was closed,
    // as Python's file handler does for a record after close(). A stop raised by this call or
    // the two after it comes once the records are taken: they are written with the next write.
    void append(std::string_view lines);
    // Adds several records at once: `text` holds them one after the other, `ends` where each
    // one ends. The file is rotated between records, as if each were appended alone.
    void appendRecords(std::string_view text, std::span<const std::size_t> ends);
    // appendRecords, then the file written, in one hold of the writer: threads writing an
    // operation's records each meet the others once, not twice.
    void writeRecords(std::string_view text, std::span<const std::size_t> ends);
    // Writes what was gathered; cheap when nothing is pending.
    void flush();
    // Whether flush() has anything to do: lines wait, or a successor takes what comes.
    bool pending() const {
        return pending_.load(std::memory_order_acquire) || handsOn_.load(std::memory_order_acquire);
    }
    // The file as RotatingFileHandler sees it when it seeks to its end: its size now plus what
    // is gathered, and how often this writer has rotated it.
    struct FileState {
        std::uint64_t size = 0;
        std::uint64_t rotations = 0;
    };
    FileState state();
    // Whether a record of `characters` more would have the file rotated now (Python's
    // shouldRollover, on the file's size now): the rotations count of the answer when it would.
    std::optional<std::uint64_t> rotationDueFor(std::size_t characters);
    // Rotates now (Python's doRollover), writing what was gathered first; not when it has
    // rotated since `unlessRotatedSince` (a rotations count of state()): another thread's
    // records rotated it first, and a second rotation would move a nearly empty file on.
    void rotate(std::optional<std::uint64_t> unlessRotatedSince = std::nullopt);
    // Writes what was gathered before a rotation made elsewhere (the host's own, by its namer,
    // rotator or rollover rule): false while a full disk holds lines back, when the file must
    // not be rotated yet, as rotate() leaves it then.
    bool readyToRotate();
    // Writes what was gathered and opens the path afresh: after the file was moved by someone
    // else's rotation, the lines go to the new file, not after the moved one's.
    void reopen();
    // Writes what was gathered and closes the file; what cannot be written then is lost, and
    // the failure raised, counting the records lost (the file is closed all the same). With a
    // successor (a writer of the same file made after this one), everything that reaches this
    // writer from then on goes to it, and this one never reopens the file; an older one is no
    // successor (chains only lead forward).
    void close(std::shared_ptr<LogWriter> successor = nullptr);
    bool closed() const;

private:
    // This writer, or the last of its successors, with its turn and its lock: the one that
    // writes what reaches it.
    struct Target {
        std::shared_ptr<LogWriter> keep;  // a successor, alive while it is written to
        LogWriter* writer;
        std::unique_lock<StoppableMutex> turn;
        std::unique_lock<ForkSafeMutex> lock;
    };
    Target lockTarget();
    Target lockTargetKeeping(std::string_view text, std::span<const std::size_t> ends);
    void keep(std::string_view text, std::span<const std::size_t> ends);
    // Writes what was gathered, asking the host whether to stop when a signal interrupts it.
    static void writeOut(Target& target);
    void closeLocked(Target& target, std::shared_ptr<LogWriter> successor, bool askHost);
    void beginBatchLocked();
    void measureLocked();
    void measureOrOpenLocked();
    bool rotates() const;
    void appendLocked(std::string_view text, std::span<const std::size_t> ends);
    void gatherLocked(std::string_view text, std::span<const std::size_t> ends);
    std::size_t discardLocked();
    bool writtenOutLocked();
    void appendRecordsLocked(std::string_view text, std::span<const std::size_t> ends);
    void publishPendingLocked();
    bool rotatesWithin(std::size_t length) const;
    bool rotationDueLocked(std::size_t length) const;
    void openLocked();
    void writeLocked();
    void rotateLocked();
    void raiseFailureLocked();
    void resetInChild() noexcept;

    const std::string path_;
    const std::uint64_t serial_;  // order of making, which successors follow
    std::atomic<std::uint64_t> maxBytes_;
    std::atomic<int> backupCount_;
    std::atomic<bool> pending_{false};
    // Held by whoever works on the file (a write, an open, a measure, a rotation, a close), so
    // lines reach it in order; held across a write that may block.
    StoppableMutex turn_;
    // Guards what follows; held only between system calls that cannot block, never across a
    // write: a fork's prepare step takes it.
    mutable ForkSafeMutex mutex_;
    int fd_ = -1;
    std::uint64_t fileSize_ = 0;  // bytes in the file when last measured, plus those written since
    bool regular_ = true;         // a regular file (a FIFO, a device or /dev/null is not rotated)
    std::uint64_t rotations_ = 0;
    std::string buffer_;        // lines gathered, or held back by a write that failed
    std::string writing_;       // the lines a write in flight took from buffer_ (the turn's)
    bool interrupted_ = false;  // a signal interrupted a write in this call
    int failure_ = 0;           // errno of a write or rotation step that failed in this call
    std::string failedName_;    // the file a rotation step failed on; empty: the log file
    std::size_t dropped_ = 0;   // records dropped in this call, past what may be held back
    // Where each record in buffer_ ends, in bytes ever gathered: what a close throws away is
    // counted in records, one that a short write cut included.
    std::deque<std::uint64_t> recordEnds_;
    std::uint64_t gathered_ = 0;            // bytes ever appended to buffer_
    std::shared_ptr<LogWriter> successor_;  // set once, at close
    std::atomic<bool> handsOn_{false};      // successor_ set: a flush has somewhere to go
    // Last, so that it leaves the fork registry before the state it guards goes. The parent
    // writes what it gathered after the fork; the child drops it, as it is the parent's.
    AfterFork afterFork_{
        this, AfterFork::Steps{
                  [](void* self) noexcept { static_cast<LogWriter*>(self)->mutex_.lock(); },
                  [](void* self) noexcept { static_cast<LogWriter*>(self)->mutex_.unlock(); },
                  [](void* self, std::thread::id) noexcept {
                      static_cast<LogWriter*>(self)->resetInChild();
                  }}};
};

}  // namespace orv::log
