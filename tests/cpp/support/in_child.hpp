#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace orv::testing {

// Runs `body` in a forked child, which a hang ends after a few seconds; whether it answered
// true there.
inline bool trueInChild(const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(5);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace orv::testing
