// The container reader both image readers share, on byte fixtures: the layout under each
// range rule, the header text, the device-type codes of each rule set, the digests and the
// key prefix setting.
#include "orv/update/image_container.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "orv/json/json.hpp"
#include "orv/update/digests.hpp"
#include "orv/update/image_key.hpp"
#include "support/signed_container.hpp"

namespace orv::update {
namespace {

using ::orv::testing::signedContainer;

// Each container test starts from bytes that Fixture hands to signedContainer, then cuts or
// patches them and checks what readContainer and the digest checks make of the result. Further
// down, parseHeader and the two rule sets for device types are fed JSON text directly, without a
// container around it. The key is eight digits of prefix followed by three-digit type codes, here
// 47120583 and 009, which is the form imageKey builds. The prefix override and its environment
// variable are state of the whole process, so those tests run in a fixture that resets both.
struct Fixture {
    std::string headerArea = std::string("{\"dev_type\": 9}") + std::string(3, '\0');
    std::string image = "IMAGE-BYTES";
    std::size_t gap = 0;
    std::string key = "47120583009";

    std::string bytes() const { return signedContainer(headerArea, image, key, gap); }
};

TEST(Digests, KnownVectors) {
    EXPECT_EQ(hex(hmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hex(md5("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hex(sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Feeding the hash in pieces must equal hashing the joined text, and an empty piece must leave
    // the state as it was.
    Sha256 pages;
    pages.update("a");
    pages.update("");
    pages.update("bc");
    EXPECT_EQ(pages.digest(), sha256("abc"));
}

TEST(Digests, EqualOnlyWithSameBytesAndLength) {
    const std::string d = sha256("x");
    EXPECT_TRUE(digestsEqual(d, d));
    // The first 31 bytes agree, so only the length check can tell these two apart.
    EXPECT_FALSE(digestsEqual(d, d.substr(0, 31)));
    std::string other = d;
    // The difference sits in the last byte, so a comparison that stops early would miss it.
    other[31] ^= 1;
    EXPECT_FALSE(digestsEqual(d, other));
}

TEST(ReadContainer, FieldsAndRangesOfAWholeFile) {
    Fixture f;
    // Five bytes between header and image prove that the image is found by its start field: 80 +
    // 18 + 5 = 103, not directly behind the header at 98.
    f.gap = 5;
    const std::string file = f.bytes();
    for (RangeRule rule : {RangeRule::Refuse, RangeRule::CutShort}) {
        const ContainerView v = readContainer(file, rule);
        EXPECT_EQ(v.headerLength, f.headerArea.size());
        EXPECT_EQ(v.imageLength, f.image.size());
        EXPECT_EQ(v.imageStartAddr, kPreambleSize + f.headerArea.size() + 5);
        EXPECT_EQ(v.headerBytes, f.headerArea);
        EXPECT_EQ(v.image, f.image);
        EXPECT_TRUE(headerDigestMatches(v, f.key));
        EXPECT_TRUE(imageDigestMatches(v, f.key));
        // This key differs from the right one only in the type code, 012 for 009, so the code
        // takes part in the digest as much as the prefix.
        EXPECT_FALSE(imageDigestMatches(v, "47120583012"));
    }
}

TEST(ReadContainer, RangesPastTheEnd) {
    const std::string file = Fixture().bytes();
    std::string far = file;
    far.replace(8, 4, ::orv::testing::bigEndianWord(0xFFFFFFFF));  // start + length beyond 32 bits
    struct Case {
        std::string bytes;
        std::size_t headerSize, imageSize;  // under CutShort
    };
    // The whole file has 109 bytes: 80 of preamble, 18 of header area and 11 of image. Cut to 108
    // it keeps 10 image bytes, cut to 90 it keeps 10 header bytes, and at 40 neither range has
    // begun. In the last case the header is intact but the image starts far past the end.
    const std::vector<Case> cases = {
        {file.substr(0, file.size() - 1), 18, 10},
        {file.substr(0, 90), 10, 0},
        {file.substr(0, 40), 0, 0},
        {far, 18, 0},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(readContainer(c.bytes, RangeRule::Refuse), ContainerError) << c.bytes.size();
        const ContainerView v = readContainer(c.bytes, RangeRule::CutShort);
        EXPECT_EQ(v.headerBytes.size(), c.headerSize);
        EXPECT_EQ(v.image.size(), c.imageSize);
    }
    EXPECT_EQ(readContainer(file.substr(0, 40), RangeRule::CutShort).imageHash.size(), 0u);
    // The image digest begins at offset 48, so 60 bytes hold its first 12. CutShort hands out such
    // a partial digest without throwing.
    EXPECT_EQ(readContainer(file.substr(0, 60), RangeRule::CutShort).imageHash.size(), 12u);
    for (RangeRule rule : {RangeRule::Refuse, RangeRule::CutShort}) {
        // The start field takes bytes 8 to 11. With 11 bytes it is incomplete, and neither rule
        // can go on without it.
        EXPECT_THROW(readContainer(file.substr(0, 11), rule), ContainerError);
    }
}

TEST(ParseHeader, StripsNulPaddingAndWantsAnObject) {
    // The length is given because a plain C string would end at the first NUL. The 12 bytes are
    // two NULs, eight of JSON, the written NUL and the literal's own terminator.
    const Value h = parseHeader(std::string("\0\0{\"a\": 1}\0", 12));
    EXPECT_EQ(json::dumps(h), "{\"a\": 1}");
    EXPECT_THROW(parseHeader(std::string("\0\0\0", 3)), JsonDecodeError);
    EXPECT_THROW(parseHeader("[1]"), ValueError);
    // Decoded before it is parsed, its position counted without the padding.
    try {
        parseHeader(std::string("\0{\"a\": \"\xff\"}\0", 13));
        ADD_FAILURE() << "accepted 0xff";
    } catch (const UnicodeDecodeError& e) {
        // Counted with the leading NUL the bad byte would be at 8; in the stripped text it is at
        // 7.
        EXPECT_EQ(e.start(), 7u);
        EXPECT_EQ(e.object(), "{\"a\": \"\xff\"}");
    }
}

TEST(FirmwareTypeCodes, MatchAndCodeText) {
    struct Case {
        const char* devType;
        std::int64_t target;
        std::optional<std::string> codes;
        const char* stored;
    };
    // A match returns the codes of the whole list, not just the target's: sorted, padded to three
    // digits and joined. The value passed in is sorted in place even when nothing matches, which
    // the stored column shows for target 5. Three digits are a minimum, so 1000 stays whole.
    const std::vector<Case> cases = {
        {"9", 9, "009", "9"},
        {"9", 12, std::nullopt, "9"},
        {"\"9\"", 9, std::nullopt, "\"9\""},
        {"[25, 9, 12]", 12, "009012025", "[9, 12, 25]"},
        {"[25, 9, 12]", 5, std::nullopt, "[9, 12, 25]"},
        {"1000", 1000, "1000", "1000"},
    };
    for (const Case& c : cases) {
        Value v = json::loads(c.devType);
        EXPECT_EQ(firmwareTypeCodes(v, Value(c.target)), c.codes) << c.devType;
        EXPECT_EQ(json::dumps(v), c.stored) << c.devType;
    }
    // A wrong type is an error and not a mere mismatch, even where the list also holds the wanted
    // 9.
    for (const char* bad : {"9.0", "[9, \"12\"]", "[9, true]"}) {
        Value v = json::loads(bad);
        EXPECT_THROW(firmwareTypeCodes(v, Value(9)), Error) << bad;
    }
}

TEST(FpgaTypeCodes, PickAndConvert) {
    struct Case {
        const char* header;
        std::string codes;
    };
    // DEV_TYPE wins over dev_type unless it is zero. This rule set converts where the other
    // refuses: text is read as a number and 32.7 loses its fraction. The sign counts towards the
    // width of three, hence -05.
    const std::vector<Case> cases = {
        {"{\"DEV_TYPE\": 32}", "032"},
        {"{\"dev_type\": 32}", "032"},
        {"{\"DEV_TYPE\": 0, \"dev_type\": 28}", "028"},
        {"{\"DEV_TYPE\": 32, \"dev_type\": 28}", "032"},
        {"{\"DEV_TYPE\": [32, 28]}", "028032"},
        {"{\"DEV_TYPE\": \"32\"}", "032"},
        {"{\"DEV_TYPE\": 32.7}", "032"},
        {"{\"DEV_TYPE\": -5}", "-05"},
    };
    for (const Case& c : cases) {
        Value types = fpgaDeviceTypes(json::loads(c.header).asDict());
        EXPECT_EQ(fpgaTypeCodes(types), c.codes) << c.header;
    }
    Value none = fpgaDeviceTypes(json::loads("{\"DEV_TYPE\": []}").asDict());
    EXPECT_TRUE(none.isNone());
    EXPECT_THROW(fpgaTypeCodes(none), TypeError);
    // Text converts when it stands alone, but a list that mixes it with numbers is refused.
    Value mixed = json::loads("[32, \"28\"]");
    EXPECT_THROW(fpgaTypeCodes(mixed), TypeError);
}

class KeyPrefix : public ::testing::Test {
protected:
    void TearDown() override {
        setImageKeyPrefix(std::nullopt);
        ::unsetenv(kImageKeyPrefixEnv);
    }
};

TEST_F(KeyPrefix, SetterThenEnvironmentThenDefault) {
    ::unsetenv(kImageKeyPrefixEnv);
    EXPECT_EQ(imageKeyPrefix(), std::string(kDefaultImageKeyPrefix));
    ::setenv(kImageKeyPrefixEnv, "11112222", 1);
    EXPECT_EQ(imageKeyPrefix(), "11112222");
    setImageKeyPrefix("33334444");
    EXPECT_EQ(imageKeyPrefix(), "33334444");
    // The override has to go first, or it would hide the environment value set next.
    setImageKeyPrefix(std::nullopt);
    ::setenv(kImageKeyPrefixEnv, "1111222", 1);
    // A malformed setting yields no prefix at all; it does not fall back to the default. Here it
    // has seven digits where eight are needed.
    EXPECT_EQ(imageKeyPrefix(), std::nullopt);
    for (const char* bad : {"", "1234567a", "123456789", "+1234567"}) {
        setImageKeyPrefix(bad);
        EXPECT_EQ(imageKeyPrefix(), std::nullopt) << bad;
    }
    EXPECT_EQ(imageKey("11112222", "009012"), "11112222009012");
}

}  // namespace
}  // namespace orv::update
