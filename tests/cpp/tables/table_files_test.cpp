// Table files written through chains of links: followed as far as the kernel would follow
// them, and a chain that never ends fails the write with every link left as it was. Saves
// clear the temporary files that killed saves left, and only those, and keep what the table
// has.
#include "orv/tables/table_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "orv/pysem/errors.hpp"
#include "support/test_dir.hpp"

namespace orv::tables::testing {
namespace {

namespace fs = std::filesystem;

// "link0" -> "link1" -> ... -> "link<n-1>" -> "table", each link relative to its folder.
fs::path chainOf(const fs::path& dir, int links) {
    for (int i = 0; i < links; ++i) {
        const std::string next = i + 1 < links ? "link" + std::to_string(i + 1) : "table";
        fs::create_symlink(next, dir / ("link" + std::to_string(i)));
    }
    return dir / "link0";
}

std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

void expectTooManyLinks(const fs::path& name) {
    try {
        files::writeAtomically(name, "edited");
        ADD_FAILURE() << "written through " << name;
    } catch (const OSError& e) {
        EXPECT_EQ(e.errnoValue(), ELOOP);
    }
}

TEST(TableFiles, WritesFollowAChainOfFortyLinksAndRefuseALongerOne) {
    for (const int links : {1, 40}) {
        orv::testing::TestDir dir("orv-table-links-");
        const fs::path name = chainOf(dir.path(), links);
        files::writeAtomically(name, "edited");
        EXPECT_EQ(files::readText(dir.path() / "table"), "edited") << links;
        EXPECT_TRUE(fs::is_symlink(name)) << links;
        EXPECT_EQ(entries(dir.path()), static_cast<std::size_t>(links) + 1);
    }
    orv::testing::TestDir dir("orv-table-links-");
    expectTooManyLinks(chainOf(dir.path(), 41));
    EXPECT_EQ(entries(dir.path()), 41U);
}

TEST(TableFiles, ALinkCycleFailsTheWriteAndLeavesBothLinks) {
    orv::testing::TestDir dir("orv-table-links-");
    fs::create_symlink("b", dir.path() / "a");
    fs::create_symlink("a", dir.path() / "b");
    expectTooManyLinks(dir.path() / "a");
    EXPECT_EQ(fs::read_symlink(dir.path() / "a"), "b");
    EXPECT_EQ(fs::read_symlink(dir.path() / "b"), "a");
    EXPECT_EQ(entries(dir.path()), 2U);
}

// A temporary name is longer than the table's: where it cannot be made, the table is made and
// then written under its own name, as a plain write does.
TEST(TableFiles, ATableNamedNearTheLongestNameAllowedIsMadeAndSaved) {
    orv::testing::TestDir dir("orv-table-long-");
    const fs::path table = dir.path() / std::string(250, 't');
    for (const char* text : {"made", "edited"}) {
        files::writeAtomically(table, text);
        EXPECT_EQ(files::readText(table), text);
        EXPECT_EQ(entries(dir.path()), 1U);
    }
}

// The id of a process that has ended.
pid_t deadProcess() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename());
    return out;
}

TEST(TableFiles, ASaveClearsWhatDeadWritersLeftOfItsTableOnly) {
    orv::testing::TestDir dir("orv-table-leftovers-");
    const std::string dead = std::to_string(deadProcess());
    const std::string self = std::to_string(::getpid());
    const std::string parent = std::to_string(::getppid());
    const std::set<std::string> cleared = {".table.tmp" + dead + "-1",
                                           ".table.tmp" + self + "-999999"};
    const std::set<std::string> kept = {
        ".table.tmp" + parent + "-1",  // a live writer
        ".table.tmp" + dead + "-2",    // locked: a writer on another host
        ".table.tmp" + dead,          ".table.tmpx-1", ".other.tmp" + dead + "-1",
        "table.tmp" + dead + "-1",    "table"};
    for (const auto& name : cleared) dir.write(name, "left");
    for (const auto& name : kept) dir.write(name, "left");
    const int locked = ::open((dir.path() / (".table.tmp" + dead + "-2")).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(locked, LOCK_EX), 0);

    files::writeAtomically(dir.path() / "table", "edited");
    ::close(locked);
    EXPECT_EQ(names(dir.path()), kept);
    EXPECT_EQ(files::readText(dir.path() / "table"), "edited");
}

std::string attribute(const fs::path& file, const char* name) {
    std::string value(64, '\0');
    const ssize_t size = ::getxattr(file.c_str(), name, value.data(), value.size());
    value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return value;
}

// Replaced, the table keeps its attributes; with a second name, it is written in place, so
// both names see the edit, a shorter one cut to its size.
TEST(TableFiles, ASaveKeepsTheTablesAttributesAndOtherNames) {
    orv::testing::TestDir dir("orv-table-keeps-");
    const fs::path table = dir.path() / "table";
    dir.write("table", "the old content, longer than the new");
    if (::setxattr(table.c_str(), "user.note", "kept", 4, 0) != 0) {
        GTEST_SKIP() << "the file system keeps no user attributes";
    }
    files::writeAtomically(table, "replaced");
    EXPECT_EQ(files::readText(table), "replaced");
    EXPECT_EQ(attribute(table, "user.note"), "kept");

    fs::create_hard_link(table, dir.path() / "second");
    files::writeAtomically(table, "edit");
    EXPECT_EQ(files::readText(dir.path() / "second"), "edit");
    EXPECT_EQ(fs::hard_link_count(table), 2U);
    EXPECT_EQ(attribute(table, "user.note"), "kept");
}

}  // namespace
}  // namespace orv::tables::testing
