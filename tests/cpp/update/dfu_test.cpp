// The update object from C++: a signed container from a file, checked and kept; URL detection.
#include "orv/update/dfu.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "orv/json/json.hpp"
#include "orv/log/log.hpp"
#include "orv/update/digests.hpp"
#include "orv/update/image_key.hpp"
#include "orv/update/image_url.hpp"
#include "support/signed_container.hpp"
#include "support/test_dir.hpp"

namespace orv::update {
namespace {

// The key prefix and the log sink are global settings, so TearDown puts both back; otherwise they
// would leak into later tests.
class DfuFile : public ::testing::Test {
protected:
    void SetUp() override {
        setImageKeyPrefix("12312312");
        log::setSink(records_);
    }
    void TearDown() override {
        setImageKeyPrefix(std::nullopt);
        log::setSink(nullptr);
    }
    std::string write(const std::string& name, const std::string& bytes) {
        return dir_.write(name, bytes);
    }

    std::shared_ptr<log::MemorySink> records_ = std::make_shared<log::MemorySink>();
    ::orv::testing::TestDir dir_{"orv-dfu-"};
};

// Type 12 is in the test header's list, so only the hardware version decides whether the check
// passes.
Value deviceInfo(const char* hw_ver) {
    return Value(Dict{{"sn", "S1"},
                      {"address", "127.0.0.1"},
                      {"dev_type", 12},
                      {"in_dfu", false},
                      {"hw_ver", hw_ver}});
}

TEST_F(DfuFile, ContainerIsCheckedAndKept) {
    // The types are deliberately out of order, and a null maximum sets no upper limit, so hardware
    // 2.0 passes.
    const std::string header =
        R"({"ver": "1.0", "dev_type": [25, 12], "fw_ver": "3.2", "hw_ver_min": "1.0", )"
        R"("hw_ver_max": null})";
    // The key is the prefix set in SetUp followed by the types in ascending order, three digits
    // each: 12 and 25 give 012025.
    const std::string path =
        write("fw.tbin", ::orv::testing::signedContainer(header, "IMG", "12312312012025"));
    Dfu dfu(deviceInfo("2.0"));
    const RetType r = dfu.checkDFUHeader(Value(path));
    ASSERT_TRUE(r.ok()) << r.str();
    const Dict& parsed = dfu.getParsedHeader().asDict();
    // The parsed header holds converted values, not the raw JSON: the version is a VER that prints
    // with a v, and the type list is sorted.
    EXPECT_EQ(parsed.at("fw_ver").asNative<VER>()->str(), "v3.2");
    EXPECT_EQ(json::dumps(parsed.at("dev_type")), "[12, 25]");
    EXPECT_EQ(dfu.imageData().asBytes(), "IMG");
    // The hash covers the image bytes alone, not the container around them.
    EXPECT_EQ(dfu.dfuStruct().asDict().at("image_hash").asStr(), hex(md5("IMG")));
    EXPECT_EQ(dfu.storedLoads(), 1u);
    // The key prefix must not show up in any log message.
    for (const auto& e : records_->entries()) {
        EXPECT_EQ(e.message.find("12312312"), std::string::npos) << e.message;
    }

    // 0.9 is below the minimum of 1.0. The image is kept even so, so callers must go by the result
    // and not by whether image data is present.
    Dfu old(deviceInfo("0.9"));
    const RetType low = old.checkDFUHeader(Value(path));
    EXPECT_EQ(low.msg, "DFU header HW version mismatch: v0.9 < 1.0");
    EXPECT_EQ(old.imageData().asBytes(), "IMG");
}

TEST_F(DfuFile, FailuresAreResults) {
    Dfu dfu(deviceInfo("1.0"));
    // The same unusable file gives a failed result from checkDFUHeader but an exception from
    // parseDFUFile. An argument of the wrong type throws from both kinds of caller's view, as it
    // is not a file failure.
    const std::string cut = write("cut.tbin", std::string(20, '\0'));
    EXPECT_EQ(dfu.checkDFUHeader(Value(cut)).msg, "DFU header check failed");
    EXPECT_THROW(dfu.parseDFUFile(cut), ValueError);
    EXPECT_THROW(dfu.checkDFUHeader(Value(7)), TypeError);
    // Nothing is stored after a failure: the header lookup throws, the image is None and the load
    // count stays at zero.
    EXPECT_THROW(dfu.getParsedHeader(), KeyError);
    EXPECT_TRUE(dfu.imageData().isNone());
    EXPECT_EQ(dfu.storedLoads(), 0u);
}

TEST(ImageUrl, SchemeAndNetworkLocation) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\fw.bin", false},
        {"file:///x.bin", false},
        {"fw.bin", false},
        {"//host/fw.bin", false},
        {"1http://h/x.bin", false},
        {"https://h/fw.bin", true},
        {"HTTP://u:p@h:80/a.tbin", true},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(isUrl(text), expected) << text;
    // The scheme is lowered, and the query is cut off so that its .bin cannot pass for the ending
    // of the path.
    const UrlParts p = splitUrl("HTTPS://h:1/dir/fw.tbin?x=.bin#frag");
    EXPECT_EQ(p.scheme, "https");
    EXPECT_EQ(p.netloc, "h:1");
    EXPECT_EQ(p.path, "/dir/fw.tbin");
}

}  // namespace
}  // namespace orv::update
