// Table files written through chains of links: followed as far as the kernel would follow
// them, and a chain that never ends fails the write with every link left as it was.
#include "orv/tables/table_files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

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

}  // namespace
}  // namespace orv::tables::testing
