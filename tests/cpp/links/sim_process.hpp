#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orv::testing {

// A Python simulator of tests/sim as a child process on its own loopback address: by default
// the TCP instrument (tcp_instrument.py). It serves until this object closes its input; its
// report lines (the instrument's "CONNECT", "RECV <hex>", "CLOSE") are collected by stop().
class SimProcess {
public:
    // `options`: further program options (--pairs, --refuse, --mirror, --shapes, --quiet).
    explicit SimProcess(const std::string& dialogue_json, const std::string& framing = "line",
                        const std::vector<std::string>& options = {})
        : SimProcess(Program{"tcp_instrument.py"},
                     withOptions({"--dialogue", dialogue_json, "--framing", framing}, options)) {}

    // Another simulator of tests/sim, with its program options.
    struct Program {
        std::string script;
    };
    SimProcess(const Program& program, const std::vector<std::string>& options) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {"python3", simulatorPath(program.script)};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (rc != 0) throw std::runtime_error("cannot start the simulator");
        std::istringstream ready(readLine(std::chrono::seconds(20)));
        std::string word;
        ready >> word >> host_ >> port_;
        if (word != "READY") throw std::runtime_error("simulator did not start: " + word);
    }

    ~SimProcess() { stop(); }

    const std::string& host() const { return host_; }
    int port() const { return port_; }

    // Reads the report until the line `wanted` (true) or for at most `limit` (false); the
    // lines read stay part of the report stop() returns.
    bool waitFor(const std::string& wanted, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::string line = readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (line.empty()) continue;
            report_.push_back(line);
            if (line == wanted) return true;
        }
        return false;
    }

    // Ends the simulator and returns its report, after the READY line.
    std::vector<std::string> stop() {
        if (pid_ <= 0) return report_;
        ::close(input_);
        std::string line;
        while (!(line = readLine(std::chrono::seconds(10))).empty()) report_.push_back(line);
        int status = 0;
        for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        ::close(output_);
        pid_ = -1;
        return report_;
    }

private:
    static std::vector<std::string> withOptions(std::vector<std::string> first,
                                                const std::vector<std::string>& more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    }

    static std::string simulatorPath(const std::string& script_name) {
        return (std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "sim" / script_name)
            .lexically_normal()
            .string();
    }

    // One line of the child's output; empty at its end or when the time is up.
    std::string readLine(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string line;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return line;
            }
            char c;
            if (::read(output_, &c, 1) != 1 || c == '\n') return line;
            line += c;
        }
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string host_;
    int port_ = 0;
    std::vector<std::string> report_;
};

}  // namespace orv::testing
