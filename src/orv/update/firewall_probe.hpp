#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orv/pysem/value.hpp"
#include "orv/update/command_runner.hpp"

// Asks the host's own firewall tool whether a firewall may block the TFTP transfer. It only
// reads, and it never stops a transfer: a tool that fails, a host it has no check for, or
// os-release data it cannot read give "off" with an info line that says why.
namespace orv::firewall {

// What the probe asks of the host; each part is replaceable for tests.
struct Host {
    std::string platform;  // as Python's platform.system() names it: "Linux", "Darwin", ...
    std::vector<std::string> osReleaseFiles;
    std::shared_ptr<CommandRunner> runner;
};

// Seconds a firewall tool may run before the probe gives up on it.
inline constexpr double kToolTimeLimit = 5.0;

// {"private": bool, "public": bool} on Windows, {"firewall": bool} elsewhere.
Dict probe(const Host& host);

// The process-wide host, with what tests have replaced.
Host currentHost();
// nullopt/nullptr puts the real one back.
void setPlatformName(std::optional<std::string> name);
void setOsReleaseFiles(std::optional<std::vector<std::string>> files);
void setCommandRunner(std::shared_ptr<CommandRunner> runner);

}  // namespace orv::firewall
