/*
 * Starts a program without a shell, collects its standard output through a pipe and reports how it
 * ended. One deadline covers both phases: output is read until the pipe closes, then the child is
 * waited for. A child that outlasts it is killed and collected before the call returns, so each
 * started child is waited for here.
 */
#include "orv/update/command_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "orv/fork/on_first_use.hpp"

extern char** environ;

namespace orv {

namespace {

// Owns both ends of a pipe and closes what is still open when it goes out of scope, which covers
// the early returns in run.
class Pipe {
public:
    Pipe() {
        // Close-on-exec keeps these descriptors out of programs that other threads start
        // meanwhile.
        if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool ok() const { return fds_[0] >= 0; }
    int read() const { return fds_[0]; }
    int write() const { return fds_[1]; }
    void closeRead() { closeFd(fds_[0]); }
    void closeWrite() { closeFd(fds_[1]); }

private:
    static void closeFd(int& fd) {
        if (fd >= 0) ::close(fd);
        // The -1 makes a second close do nothing, so run may close the write end early and leave
        // the rest to the destructor.
        fd = -1;
    }
    int fds_[2];
};

using SteadyClock = std::chrono::steady_clock;

// Reads the child's output until it closes it or the time is up; false on time-out.
bool readUntilClosed(int fd, SteadyClock::time_point deadline, std::string& output) {
    char buffer[4096];
    for (;;) {
        // Worked out anew on each round, so neither signals nor a steady trickle of output extend
        // the limit. A remainder under one millisecond rounds down to 0 and counts as time-out.
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // Only a poll that ran out of time is a time-out; another failure ends the reading and
        // leaves the child to reap.
        if (ready <= 0) return ready == 0 ? false : true;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        output.append(buffer, static_cast<std::size_t>(n));
    }
}

// The child's wait status; nullopt when it still runs at the deadline (a child may close
// its output and stay).
std::optional<int> reap(pid_t pid, SteadyClock::time_point deadline) {
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return 0;
        // Tested after waitpid, so a child that has already ended is still collected when the
        // deadline has just passed.
        if (SteadyClock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class SystemRunner : public CommandRunner {
public:
    CommandResult run(const std::vector<std::string>& argv, double time_limit) override {
        CommandResult result;
        Pipe out;
        if (!out.ok()) return notStarted(errno);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child carries out these actions in the order added. The pipe must become descriptor
        // 1 before the closing from 3 upwards, which would otherwise take the write end away.
        // Reading from /dev/null gives the tool an immediate end of input.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out.write(), 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Only the standard streams, as subprocess gives a program (close_fds): a descriptor
        // the host made inheritable is not the tool's to keep.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        // posix_spawnp wants mutable char pointers; `raw` points into these copies, so they must
        // stay unchanged until the call returns.
        std::vector<std::string> args = argv;
        std::vector<char*> raw;
        for (auto& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        pid_t pid = -1;
        int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy must go before reading starts: while it is open, the pipe never
        // reports end of file.
        out.closeWrite();
        // posix_spawnp returns its error number instead of setting errno.
        if (rc != 0) return notStarted(rc);

        const auto deadline =
            SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                     std::chrono::duration<double>(time_limit));
        std::optional<int> status;
        if (readUntilClosed(out.read(), deadline, result.output)) status = reap(pid, deadline);
        if (!status) {
            ::kill(pid, SIGKILL);
            // After SIGKILL a blocking wait removes the zombie. Output read before the time-out
            // stays in the result.
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            result.outcome = CommandResult::Outcome::TimedOut;
        } else if (WIFEXITED(*status)) {
            result.status = WEXITSTATUS(*status);
        } else {
            // A child ended by SIGTERM (15) gives -15.
            result.status = -WTERMSIG(*status);  // as Python reports a signalled child
        }
        return result;
    }

private:
    static CommandResult notStarted(int err) {
        CommandResult r;
        r.outcome = CommandResult::Outcome::NotStarted;
        r.reason = std::strerror(err);
        return r;
    }
};

}  // namespace

std::shared_ptr<CommandRunner> systemCommandRunner() {
    static constinit const OnFirstUse<std::shared_ptr<CommandRunner>> runner{
        [] { return std::shared_ptr<CommandRunner>(std::make_shared<SystemRunner>()); }};
    return *runner;
}

}  // namespace orv
