#pragma once

#include <memory>
#include <string>
#include <vector>

// Runs a host tool with a fixed argument list (never through a shell) and takes its standard
// output. A seam: tests script the firewall tools of other systems.
namespace orv {

struct CommandResult {
    enum class Outcome { Exited, NotStarted, TimedOut };
    Outcome outcome = Outcome::Exited;
    int status = 0;      // exit status, when it exited
    std::string output;  // standard output, as bytes
    std::string reason;  // why it did not start
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // A command still running after `time_limit` seconds is killed.
    virtual CommandResult run(const std::vector<std::string>& argv, double time_limit) = 0;
};

std::shared_ptr<CommandRunner> systemCommandRunner();

}  // namespace orv
