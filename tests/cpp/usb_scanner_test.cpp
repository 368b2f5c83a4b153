// USB discovery over a scripted bridge device list.
#include "orv/discovery/usb_scanner.hpp"

#include <gtest/gtest.h>

#include "orv/log/log.hpp"
#include "orv/pysem/pytext.hpp"
#include "support/fake_spi_bridge.hpp"

namespace orv {
namespace {

using testing::FakeSpiBridge;

// The loader and the log sink are set through namespace functions, not on the scanner, so each
// test installs its own pair and TearDown clears both. Otherwise the next test would still reach
// this fixture's bridge and sink.
class UsbScan : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda captures its own shared_ptr to the bridge rather than the fixture. It is the
        // same object the tests hold, so devices assigned after SetUp are still seen by the next
        // scan.
        spi::setLoader([b = bridge] { return b; });
        log::setSink(sink);
    }
    void TearDown() override {
        spi::setLoader(nullptr);
        log::setSink(nullptr);
    }

    // Keeps INFO messages in logged order, so a test can compare the whole sequence exactly
    // without entries of other levels getting in.
    std::vector<std::string> info() const {
        std::vector<std::string> out;
        for (const auto& e : sink->entries())
            if (e.level == log::INFO) out.push_back(e.message);
        return out;
    }

    std::shared_ptr<FakeSpiBridge> bridge = std::make_shared<FakeSpiBridge>();
    std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
    UsbScanner scanner;
};

TEST_F(UsbScan, ListsConverterModulesAndNamesEveryDevice) {
    // The second device becomes S77-4410,17,23: serial " S77 " trimmed, the 4410 of its
    // description, then location 17. The first has another description and yields no line.
    bridge->devices = {FakeSpiBridge::detail("FT4222 A", "OTHER1", 5),
                       FakeSpiBridge::detail("RVM-4410", " S77 ", 17)};
    RetType ret = scanner.scan();
    EXPECT_EQ(ret.code, RetCode::OK);
    EXPECT_FALSE(ret.msg);
    EXPECT_EQ(ret.data, Value::list({"S77-4410,17,23"}));
    EXPECT_EQ(scanner.recvQueue(), std::vector<std::string>{"S77-4410,17,23"});
    // Every device is logged, listed or not. The dump shows the serial as the bridge gave it,
    // spaces included, while the name after the arrow uses the trimmed one.
    EXPECT_EQ(info(), (std::vector<std::string>{
                          "Scan USB",
                          "Scanned 2 USB devices",
                          "Device Info: {'flags': 2, 'type': 10, 'location': 5, 'serial': "
                          "b'OTHER1', 'description': b'FT4222 A'} -> Unknown",
                          "Device Info: {'flags': 2, 'type': 10, 'location': 17, 'serial': b' "
                          "S77 ', 'description': b'RVM-4410'} -> S77-4410",
                      }));
}

TEST_F(UsbScan, DescriptionMatchesAfterTrimmingButNotInOtherCase) {
    // Only whitespace around the description is forgiven. What remains must match in full, so both
    // a longer text and a shorter one are left out, and so is an empty one.
    const std::pair<std::string, bool> cases[] = {
        {"RVM-4410", true},    {" \tRVM-4410\r\n", true}, {"rvm-4410", false},
        {"RVM-4410 B", false}, {"RVM-441", false},        {"", false},
    };
    for (const auto& [description, listed] : cases) {
        SCOPED_TRACE(description);
        bridge->devices = {FakeSpiBridge::detail(description, "AB", 3)};
        RetType ret = scanner.scan();
        EXPECT_EQ(ret.code, RetCode::OK);
        EXPECT_EQ(ret.data.items().size(), listed ? 1u : 0u);
    }
}

TEST_F(UsbScan, NoDevicesIsAnEmptySuccess) {
    RetType ret = scanner.scan();
    EXPECT_EQ(ret.code, RetCode::OK);
    EXPECT_EQ(ret.data, Value(ValueList{}));
    EXPECT_EQ(info(), (std::vector<std::string>{"Scan USB", "Scanned 0 USB devices"}));
}

TEST_F(UsbScan, AbsentLibraryFailsOnlyThisScan) {
    bridge->devices = {FakeSpiBridge::detail("RVM-4410", "AB", 3)};
    // This successful scan first puts a line in the queue, so the empty queue checked below shows
    // that a failed scan drops earlier results.
    ASSERT_EQ(scanner.scan().data.items().size(), 1u);
    spi::setLoader(nullptr);
    RetType ret = scanner.scan();
    EXPECT_EQ(ret.code, RetCode::ERROR_METHOD_NOT_FOUND);
    const std::string msg =
        "[Import_Exception] USB scan failed due to FT4222 module not found!\r\nPlease pip "
        "install ft4222 for USB scanning then re-plugin again,or DO NOT scan USB interface.";
    EXPECT_EQ(ret.msg, msg);
    EXPECT_EQ(ret.data, Value(ValueList{}));
    EXPECT_TRUE(scanner.recvQueue().empty());
    EXPECT_EQ(sink->entries().back().message, msg);
    // A match at position 0 makes this a starts-with test, leaving the rest of the failure text
    // open.
    EXPECT_EQ(sink->entries().back().failure.rfind("RuntimeError: ", 0), 0u);
}

TEST_F(UsbScan, FailureMidWalkKeepsTheLinesFoundBeforeIt) {
    // Three details that are delivered but can't be used: one without a location, one whose serial
    // is not valid UTF-8, and one whose description is a str where the others hold bytes.
    Value noLocation(
        Dict{{"serial", Value::bytes("CC")}, {"description", Value::bytes("RVM-4410")}});
    Value badUtf8 = FakeSpiBridge::detail("RVM-4410", "\xff\xfe", 9);
    Value strDescription(
        Dict{{"serial", Value::bytes("CC")}, {"description", "RVM-4410"}, {"location", 1}});
    for (const Value& second : {Value(), noLocation, badUtf8, strDescription}) {
        SCOPED_TRACE(pysem::repr(second));
        // The bad device sits between two good ones. Only AA is expected below, so the walk stops
        // at the failure instead of skipping to BB.
        bridge->devices = {FakeSpiBridge::detail("RVM-4410", "AA", 1), second,
                           FakeSpiBridge::detail("RVM-4410", "BB", 2)};
        // An empty slot stands for a detail query the library fails.
        bridge->failDetailAt = second.isNone() ? std::optional<std::int64_t>(1) : std::nullopt;
        sink->clear();
        RetType ret = scanner.scan();
        EXPECT_EQ(ret.code, RetCode::ERROR_USB);
        EXPECT_EQ(ret.msg, "USB scan exception");
        EXPECT_EQ(ret.data, Value::list({"AA-4410,1,23"}));
        EXPECT_EQ(sink->entries().back().level, log::ERROR);
        EXPECT_EQ(sink->entries().back().message, "USB scan exception");
        EXPECT_FALSE(sink->entries().back().failure.empty());
    }
}

TEST_F(UsbScan, LoaderFailureOtherThanAbsenceIsAScanException) {
    // A loader that throws is told apart from a null loader: this gives ERROR_USB, the null one
    // ERROR_METHOD_NOT_FOUND.
    spi::setLoader([]() -> std::shared_ptr<spi::Library> {
        throw spi::BridgeError("ImportError: libft4222.so: cannot open shared object file");
    });
    RetType ret = scanner.scan();
    EXPECT_EQ(ret.code, RetCode::ERROR_USB);
    EXPECT_EQ(ret.msg, "USB scan exception");
}

}  // namespace
}  // namespace orv
