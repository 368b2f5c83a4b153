// Definite-length blocks: the count digits, data holding any byte, and the size limit.
#include "orv/links/block488.hpp"

#include <gtest/gtest.h>

#include <string>

#include "orv/pysem/errors.hpp"

namespace orv {
namespace {

TEST(Block488Test, HeaderGivesTheDigitCountThenTheByteCount) {
    const struct {
        std::size_t size;
        const char* header;
    } cases[] = {{0, "#10"}, {8, "#18"}, {128, "#3128"}, {999999999, "#9999999999"}};
    for (const auto& c : cases) EXPECT_EQ(block488::header(c.size), c.header) << c.size;
    EXPECT_THROW(block488::header(1000000000), ValueError);
}

TEST(Block488Test, DataFollowsTheHeaderUnchanged) {
    const std::string data("\n\r\0#9\xff", 6);
    EXPECT_EQ(block488::block(data), std::string("#16") + data);
    EXPECT_EQ(block488::block(""), "#10");
}

}  // namespace
}  // namespace orv
