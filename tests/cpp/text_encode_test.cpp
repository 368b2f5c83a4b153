#include "orv/pysem/text_encode.hpp"

#include <gtest/gtest.h>

#include <string>

#include "orv/pysem/errors.hpp"

namespace orv {
namespace {

// Expected values are os.fsencode of the same str in CPython (UTF-8, "surrogateescape"); the
// core holds the str's lone surrogates in their 3-byte forms.
TEST(FsEncode, EscapedBytesBecomeBytesAndOtherTextStays) {
    EXPECT_EQ(pysem::fsEncode("r\xED\xB3\xBF"), "r\xFF");  // 'r\udcff'
    EXPECT_EQ(pysem::fsEncode("a\xED\xB2\x80"
                              "b"),
              "a\x80"
              "b");  // 'a\udc80b'
    EXPECT_EQ(pysem::fsEncode("\xF0\x9F\x98\x80/\xC3\xA9"), "\xF0\x9F\x98\x80/\xC3\xA9");
    EXPECT_EQ(pysem::fsEncode("\xFF\xED"), "\xFF\xED");  // bytes that are a name already
    EXPECT_EQ(pysem::fsPath("/t/\xED\xB3\xBF.csv"), std::filesystem::path("/t/\xFF.csv"));
}

TEST(FsEncode, OtherSurrogatesAreRefusedAsPythonRefusesThem) {
    struct Case {
        std::string name;
        std::size_t start, end;
        const char* message;
    };
    const Case cases[] = {
        {"x\xED\xA0\x80", 1, 2,
         "'utf-8' codec can't encode character '\\ud800' in position 1: surrogates not allowed"},
        // The run of surrogates counts from its first one without a byte.
        {"\xED\xB3\xBF\xED\xA0\x80", 1, 2,
         "'utf-8' codec can't encode character '\\ud800' in position 1: surrogates not allowed"},
        {"\xED\xA0\x80\xED\xBF\xBFx\xED\xA0\x80", 0, 2,
         "'utf-8' codec can't encode characters in position 0-1: surrogates not allowed"},
    };
    for (const Case& c : cases) {
        try {
            pysem::fsEncode(c.name);
            ADD_FAILURE() << "no error for " << ::testing::PrintToString(c.name);
        } catch (const UnicodeEncodeError& e) {
            EXPECT_EQ(e.object(), c.name);
            EXPECT_EQ(e.start(), c.start);
            EXPECT_EQ(e.end(), c.end);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_FALSE(pysem::fsEncodable("x\xED\xA0\x80"));
    EXPECT_TRUE(pysem::fsEncodable("x\xED\xB3\xBF"));
}

// The system would read such a path only up to the NUL, and open or create what its start names.
TEST(FsPath, RefusesANulAsOpenDoesAfterTheEncodingsOwnError) {
    for (const std::string& name :
         {std::string("victim\0.csv", 12), std::string("\0", 1), std::string("dir/\0", 5)}) {
        try {
            pysem::fsPath(name);
            ADD_FAILURE() << "no error for " << ::testing::PrintToString(name);
        } catch (const UnicodeEncodeError&) {
            ADD_FAILURE() << "a NUL is no encoding error";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "embedded null byte");
        }
        EXPECT_FALSE(pysem::fsEncodable(name));
        EXPECT_FALSE(pysem::pathExists(name));
    }
    EXPECT_FALSE(pysem::pathExists(std::string("/\0", 2)));  // "/" exists; this does not
    EXPECT_THROW(pysem::fsPath(std::string("\xED\xA0\x80\0", 4)), UnicodeEncodeError);
}

TEST(FirstSurrogate, IsTheFirstCharacterTheEncoderRefuses) {
    EXPECT_EQ(pysem::firstSurrogate("host.example"), std::nullopt);
    EXPECT_EQ(pysem::firstSurrogate("\xC3\xA9"
                                    "a\xED\xB2\x80\xFF"),
              "\xED\xB2\x80");
    EXPECT_EQ(pysem::firstSurrogate("a\xFF\xED\xB2\x80"), "\xFF");
}

// str.encode("utf-8") refuses every surrogate, a stray byte's included (the core reads it as
// the surrogate "surrogateescape" gives it).
TEST(Utf8Encode, RefusesEverySurrogateAsPythonDoes) {
    EXPECT_EQ(pysem::utf8Encode("\xC3\xA9\xF0\x9F\x98\x80"), "\xC3\xA9\xF0\x9F\x98\x80");
    const std::pair<std::string, const char*> cases[] = {
        {"ab\xED\xB3\xBF",
         "'utf-8' codec can't encode character '\\udcff' in position 2: surrogates not allowed"},
        {"a\xFF\xED\xA0\x80",
         "'utf-8' codec can't encode characters in position 1-2: surrogates not allowed"},
    };
    for (const auto& [text, message] : cases) {
        try {
            pysem::utf8Encode(text);
            ADD_FAILURE() << "no error for " << ::testing::PrintToString(text);
        } catch (const UnicodeEncodeError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

}  // namespace
}  // namespace orv
