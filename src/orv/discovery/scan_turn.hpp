#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "orv/fork/after_fork.hpp"
#include "orv/fork/fork_safe_mutex.hpp"

namespace orv {

// A turn at something the processes of one network namespace do one at a time (the LAN scan
// ports are the namespace's), taken first come first served by every thread of every process
// there, whoever runs it and whatever each process sees of /run and /tmp.
//
// The line is a listening Unix socket with an abstract name: the kernel keeps such names per
// network namespace, for every user alike, and lets a name go when the last descriptor of its
// socket closes, the holder's death included. Whoever binds the name holds the turn; others
// connect to it and wait in its backlog, which the kernel keeps in the order they came. The
// holder hands the turn on by accepting the first of them and passing it the listening socket
// itself (SCM_RIGHTS), line and all; found free, the name is bound afresh. No one polls: a
// waiter sleeps until the turn, or its holder's end, reaches its own connection.
//
// For the time of its turn the holder also listens on a marker name: a waiter keeps a
// connection to it, whose hang-up tells it that one turn ended, and whose peer credentials
// name the holder when one keeps the turn too long.
//
// Every descriptor is close-on-exec from the call that makes it. A forked child closes its
// copies without handing anything on: the turn, and a place in line, stay the parent's, and a
// child never keeps the name bound past its parent. A fork waits while a descriptor is being
// made, so no copy escapes that count.
class ScanTurn {
public:
    enum class Outcome {
        Held,  // the turn is ours until release()
        Busy,  // one turn lasted past the bound; holder() says whose
        Left,  // the caller gave up waiting
    };

    // `name` is the line's abstract name; the marker's is derived from it.
    explicit ScanTurn(std::string name);
    ~ScanTurn();
    ScanTurn(const ScanTurn&) = delete;
    ScanTurn& operator=(const ScanTurn&) = delete;

    // Waits for the turn. `giveUp` is asked between slices of at most kStopCheckSeconds, and
    // a true answer leaves the line. The wait fails (Busy) once one turn, another's, has
    // lasted `bound` seconds; however long the line, it waits for the turns ahead only.
    // OSError when the line cannot be made or joined at all.
    Outcome take(double bound, const std::function<bool()>& giveUp);
    // Hands the turn to the first in line, or lets the name go when no one waits.
    void release() noexcept;

    // After Busy: the process that kept the turn, "process 123 (python3)".
    const std::string& holder() const { return holder_; }

private:
    enum class Queued { Held, InLine, Retry };
    enum class Waited { Held, Requeue, Busy, Left };

    Queued bindOrQueue();
    Waited waitInLine(double bound, double& moved, const std::function<bool()>& giveUp);
    bool receiveTurn();
    void holdTurn(int listener);
    void watchMarker();
    std::string describeHolder() const;
    void closeOwn(int& fd) noexcept;
    void closeAllInChild() noexcept;

    std::string name_;
    std::string marker_;
    // Held while a descriptor is made or closed: a fork's prepare step takes it.
    ForkSafeMutex mutex_;
    int listener_ = -1;  // the line, while the turn is ours
    int ownMarker_ = -1;
    int place_ = -1;     // our connection in line
    int watching_ = -1;  // our connection to the holder's marker
    std::string holder_;
    // After the mutex its steps take, so that it leaves the fork registry before the mutex goes.
    AfterFork afterFork_{
        this,
        AfterFork::Steps{[](void* self) noexcept { static_cast<ScanTurn*>(self)->mutex_.lock(); },
                         [](void* self) noexcept { static_cast<ScanTurn*>(self)->mutex_.unlock(); },
                         [](void* self, std::thread::id) noexcept {
                             static_cast<ScanTurn*>(self)->closeAllInChild();
                         }}};
};

}  // namespace orv
