// What the firewall probe reads of the host: os-release files (read as CPython 3.11's
// platform.freedesktop_os_release reads them) and the output of tools run without a shell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "orv/pysem/errors.hpp"
#include "orv/update/command_runner.hpp"
#include "orv/update/os_release.hpp"

namespace orv {
namespace {

std::string entry(const Dict& d, const char* key) {
    const Value* v = d.find(Value(key));
    return v ? v->asStr() : "<absent>";
}

TEST(OsRelease, ParsesAsCPythonDoes) {
    // Expected values are CPython 3.11's platform._parse_os_release on the same text.
    const Dict info = os_release::parse(
        "ID='ubuntu'\n"
        "PRETTY_NAME=\"a=b \\\"c\\\"\"\r\n"
        "no equals sign\n"
        "X=\"unbalanced\r"
        "Y=a\"b\"\n"
        "Z=\"\"\n"
        " LEAD=1\n"
        "W='x\"\n"
        "ID_LIKE=debian");
    EXPECT_EQ(entry(info, "ID"), "ubuntu");
    EXPECT_EQ(entry(info, "PRETTY_NAME"), "a=b \"c\"");
    EXPECT_EQ(entry(info, "X"), "\"unbalanced");
    EXPECT_EQ(entry(info, "Y"), "a\"b\"");
    EXPECT_EQ(entry(info, "Z"), "");
    EXPECT_EQ(entry(info, "W"), "'x\"");
    EXPECT_EQ(entry(info, "ID_LIKE"), "debian");
    EXPECT_EQ(entry(info, " LEAD"), "<absent>");
    EXPECT_EQ(entry(info, "NAME"), "Linux");  // the default stays when the file names none
}

TEST(OsRelease, ReadsTheFirstFileThatOpens) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("orv_os_release_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "a_directory");
    std::ofstream(dir / "os-release") << "ID=centos\n";
    const std::string missing = (dir / "missing").string();
    const std::string folder = (dir / "a_directory").string();
    EXPECT_EQ(entry(os_release::read({missing, folder, (dir / "os-release").string()}), "ID"),
              "centos");
    EXPECT_THROW(os_release::read({missing, folder}), OSError);
    std::ofstream(dir / "bad", std::ios::binary) << "ID=\xff\n";
    EXPECT_THROW(os_release::read({(dir / "bad").string()}), ValueError);
    std::filesystem::remove_all(dir);
}

TEST(SystemCommandRunner, OutputStatusMissingToolAndTimeLimit) {
    auto runner = systemCommandRunner();
    CommandResult done = runner->run({"sh", "-c", "echo said; echo noise >&2; exit 3"}, 5);
    EXPECT_EQ(done.outcome, CommandResult::Outcome::Exited);
    EXPECT_EQ(done.status, 3);
    EXPECT_EQ(done.output, "said\n");

    // Arguments reach the tool as they are: no shell reads them.
    done = runner->run({"echo", "$HOME;", "|", "x"}, 5);
    EXPECT_EQ(done.output, "$HOME; | x\n");

    EXPECT_EQ(runner->run({"/nonexistent/tool"}, 5).outcome, CommandResult::Outcome::NotStarted);

    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"sleep", "10"},
          // closes its output at once but stays
          std::vector<std::string>{"sh", "-c", "exec >/dev/null; sleep 10"}}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(runner->run(argv, 0.2).outcome, CommandResult::Outcome::TimedOut);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
}

}  // namespace
}  // namespace orv
