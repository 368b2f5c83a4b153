/*
 * Finds out whether a firewall is on by running the platform's own tool and searching its text
 * output. probe picks the branch from the host's platform name; the Linux branch first reads
 * os-release data to choose a command. The commands go through runTool, which turns a tool that
 * did not start, ran too long, failed or printed undecodable bytes into a logged skip, and the
 * answer then stays false. The replaceable parts of the host sit in one mutex-guarded Overrides
 * object, from which currentHost builds the Host a probe works on.
 */
#include "orv/update/firewall_probe.hpp"

#include <sys/utsname.h>

#include <mutex>

#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/log/console.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/update/os_release.hpp"

namespace orv::firewall {

namespace {

const log::Logger& logger() {
    static constinit const OnFirstUse<log::Logger> dfu{[] { return log::Logger("DFU"); }};
    return *dfu;
}

void skip(std::string_view why) { logger().info("Firewall check skipped: {}; taken as off", why); }

// Used for the log only; the runner gets the argument list itself. The separator is left out while
// the text is still empty, so {"systemctl", "is-active", "ufw"} gives "systemctl is-active ufw".
std::string commandText(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& a : argv) out += (out.empty() ? "" : " ") + a;
    return out;
}

std::optional<std::string> asText(const std::string& bytes) {
    try {
        return pysem::decodeUtf8(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The tool's output as text; nullopt, with the reason logged, when it has none to give.
std::optional<std::string> runTool(const Host& host, const std::vector<std::string>& argv) {
    // The outcome is tested before the status, and the status before the text: output is returned
    // only from a tool that ended in time with status 0.
    CommandResult r = host.runner->run(argv, kToolTimeLimit);
    std::string why;
    if (r.outcome == CommandResult::Outcome::NotStarted) {
        why = "could not start (" + r.reason + ")";
    } else if (r.outcome == CommandResult::Outcome::TimedOut) {
        why = fmt::format("did not end within {:g} s", kToolTimeLimit);
    } else if (r.status != 0) {
        // What a failed tool printed is added to the reason when it decodes and is not blank:
        // status 3 with the output "inactive" and a newline gives "exited with status 3
        // (inactive)".
        std::string said = pysem::strip(asText(r.output).value_or(""));
        why =
            fmt::format("exited with status {}{}", r.status, said.empty() ? "" : " (" + said + ")");
    } else if (std::optional<std::string> text = asText(r.output)) {
        return text;
    } else {
        why = "gave output that is not UTF-8";
    }
    skip("'" + commandText(argv) + "' " + why);
    return std::nullopt;
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// A missing key and a value that is not a string both read as an empty string, so the distribution
// tests that follow simply do not match.
std::string entry(const Dict& identity, const char* key) {
    const Value* v = identity.find(Value(key));
    return v && v->isStr() ? v->asStr() : std::string();
}

// The netsh report's state word follows "State" and its spaces; only its last letter is
// looked at (an ON ends in N). nullopt when there is no "State" at all.
std::optional<char> lastLetterOfState(const std::string& report) {
    std::size_t at = report.find("State");
    if (at == std::string::npos) return std::nullopt;
    // Steps over the five letters of "State". From "State      ON" the scan below ends with 'N',
    // from "State      OFF" with 'F'. If no letter follows the spaces the result is '\0', which is
    // not nullopt: the caller takes it as off and logs no skip.
    at += 5;
    while (at < report.size() && report[at] == ' ') ++at;
    char last = '\0';
    for (; at < report.size(); ++at) {
        char c = report[at];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) break;
        last = c;
    }
    return last;
}

Dict windows(const Host& host) {
    Dict result;
    // Both keys are set before any command runs, so a profile whose report cannot be had stays
    // false and the other one is still asked about.
    result.set(Value("private"), Value(false));
    result.set(Value("public"), Value(false));
    for (const char* profile : {"private", "public"}) {
        // The code page switch makes the tool's report UTF-8.
        std::string line = std::string("chcp 65001 | netsh advfirewall show ") + profile + " state";
        std::optional<std::string> report = runTool(host, {"cmd", "/c", line});
        if (!report) continue;
        std::optional<char> letter = lastLetterOfState(*report);
        if (!letter) {
            skip(fmt::format("no State in the {} profile's report", profile));
        } else if (*letter == 'N') {
            logger().warning("Your {} firewall is ON", profile);
            result.set(Value(profile), Value(true));
        }
    }
    return result;
}

// The ID must match exactly, while the pretty name only has to contain the word, so that "CentOS
// Linux 8" is recognized whatever its release. nullopt means there is no command to run for this
// distribution.
std::optional<std::vector<std::string>> linuxCheck(const std::string& id,
                                                   const std::string& pretty) {
    // ufw's "inactive" is what the test below looks for, and asking needs no root.
    if (id == "ubuntu") return std::vector<std::string>{"systemctl", "is-active", "ufw"};
    if (contains(pretty, "CentOS")) return std::vector<std::string>{"firewall-cmd", "--state"};
    return std::nullopt;
}

bool linuxFirewallOn(const Host& host) {
    // Filled inside the try but needed after it, hence declared outside. Unreadable data ends the
    // check here as off, before any tool is run.
    Dict identity;
    try {
        identity = os_release::read(host.osReleaseFiles);
    } catch (const std::exception& e) {
        skip(std::string("os-release data unreadable: ") + e.what());
        return false;
    }
    const std::string id = entry(identity, "ID");
    const std::string pretty = entry(identity, "PRETTY_NAME");
    console::printLine("ID: " + id);
    console::printLine("Pretty Name: " + pretty);
    std::optional<std::vector<std::string>> check = linuxCheck(id, pretty);
    if (!check) {
        skip("no firewall check is known for " + pretty);
        return false;
    }
    std::optional<std::string> output = runTool(host, *check);
    if (!output) return false;
    console::printLine("Linux firewall result: " + *output);
    // Port 69 listed as open lets the transfer through.
    if (contains(*output, "inactive") || contains(*output, ":69")) return false;
    // Whatever output is left counts as on. The test above looks for "inactive" because "active"
    // is part of that word too: a search for "active" would match both states.
    logger().warning("Your port connection is inActive");
    return true;
}

bool macFirewallOn(const Host& host) {
    std::optional<std::string> output =
        runTool(host, {"/usr/libexec/ApplicationFirewall/socketfilterfw", "--getglobalstate"});
    // A search for "enabled" is enough to tell the states apart, as "disabled" does not contain
    // it. A tool that failed was already logged by runTool.
    if (!output || !contains(*output, "enabled")) return false;
    logger().warning("Your firewall is Active");
    return true;
}

// The kernel's own name, "Linux" or "Darwin", which is the spelling probe compares with.
std::string systemName() {
    utsname u{};
    return ::uname(&u) == 0 ? u.sysname : "";
}

// An unset member means the real host's value. The mutex guards the other three members: the
// setters write them and currentHost reads them under it.
struct Overrides {
    ForkSafeMutex mutex;
    std::optional<std::string> platform;
    std::optional<std::vector<std::string>> files;
    std::shared_ptr<CommandRunner> runner;
};

Overrides& overrides() {
    static constinit OnFirstUse<Overrides> o;
    return *o;
}

}  // namespace

Dict probe(const Host& host) {
    // Windows has its own result shape, with one key per profile. A platform that is none of the
    // three names tested here runs no command and gives {"firewall": false}.
    if (host.platform == "Windows") return windows(host);
    bool on = false;
    if (host.platform == "Linux") on = linuxFirewallOn(host);
    if (host.platform == "Darwin") on = macFirewallOn(host);
    Dict result;
    result.set(Value("firewall"), Value(on));
    return result;
}

Host currentHost() {
    Overrides& o = overrides();
    // Held until the Host is built, so its parts come from one moment. The Host has its own
    // strings and its own share of the runner, so a setter called later does not disturb a probe
    // already under way.
    std::lock_guard lock(o.mutex);
    static constinit const OnFirstUse<std::string> system{systemName};
    // value_or evaluates its argument even when an override is set, so the real name is looked up
    // either way; OnFirstUse keeps it for later calls.
    return Host{o.platform.value_or(*system), o.files.value_or(os_release::standardFiles()),
                o.runner ? o.runner : systemCommandRunner()};
}

void setPlatformName(std::optional<std::string> name) {
    Overrides& o = overrides();
    std::lock_guard lock(o.mutex);
    o.platform = std::move(name);
}

void setOsReleaseFiles(std::optional<std::vector<std::string>> files) {
    Overrides& o = overrides();
    std::lock_guard lock(o.mutex);
    o.files = std::move(files);
}

void setCommandRunner(std::shared_ptr<CommandRunner> runner) {
    Overrides& o = overrides();
    std::lock_guard lock(o.mutex);
    o.runner.swap(runner);
}  // the runner replaced goes after the lock: it may be the host's

}  // namespace orv::firewall
