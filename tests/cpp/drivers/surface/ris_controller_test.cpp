// The surface controller: its binary pattern blocks, the checks on a module description and
// on network settings, and construction against a scripted link.
#include "orv/drivers/surface/ris_controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "orv/drivers/surface/ris_protocol.hpp"
#include "orv/json/json.hpp"
#include "orv/pysem/errors.hpp"
#include "support/fake_link.hpp"

namespace orv {
namespace {

using namespace drivers::surface;

// Builds a reply with data and no message, as the controller would receive it from the link.
RetType reply(Value data, RetCode code = RetCode::OK) {
    return RetType(code, std::nullopt, std::move(data));
}

Value words(std::initializer_list<std::int64_t> numbers) {
    ValueList items;
    for (std::int64_t n : numbers) items.emplace_back(n);
    return Value(std::move(items));
}

// The block format is "#", the number of count digits, the byte count, then the data. An empty
// list gives "#10": one digit, zero bytes.
TEST(RisBlockTest, MessageIsHeaderBlockAndEnding) {
    EXPECT_EQ(patternBlock("SET_PATTERN_DIRECT", Value(ValueList{}), "\r\n"),
              "SET_PATTERN_DIRECT #10\r\n");
    // Each word is packed as four bytes, lowest first, so 0x80000001 becomes 01 00 00 80. The
    // explicit length 15 is 5 of prefix, 8 of data and 2 of ending; without it the string would
    // stop at the first zero byte.
    EXPECT_EQ(patternBlock("H", words({0x80000001, 0x12345678}), "\r\n"),
              std::string("H #18\x01\x00\x00\x80\x78\x56\x34\x12\r\n", 15));
    // 32 words make 128 bytes, a three-digit count, hence "#3128". The 24 characters before the
    // data are the 18 of the command, a space and those five.
    const std::string full =
        patternBlock("SET_PATTERN_DIRECT", Value(ValueList(32, Value(0))), "\r\n");
    EXPECT_EQ(full.substr(0, 24), "SET_PATTERN_DIRECT #3128");
    EXPECT_EQ(full.size(), 24u + 128u + 2u);
}

TEST(RisBlockTest, RefusesWhatCannotBePacked) {
    // A word must fit an unsigned 32-bit integer: 2^32 is one too large and -1 is below the range.
    // Both are value errors, while wrong kinds of data or header below are type errors.
    EXPECT_THROW(patternBlock("H", words({std::int64_t{1} << 32}), "\r\n"), ValueError);
    EXPECT_THROW(patternBlock("H", words({-1}), "\r\n"), ValueError);
    EXPECT_THROW(patternBlock("H", Value::list({1.5}), "\r\n"), TypeError);
    // The tuple is refused even though it is empty: the container itself must be a list.
    EXPECT_THROW(patternBlock("H", Value::tuple({}), "\r\n"), TypeError);
    EXPECT_THROW(patternBlock(Value(1), Value(ValueList{}), "\r\n"), TypeError);
}

const char* kGoodModule =
    R"({"module_sn": "M1", "freq": 28000, "hw_ver": "1.0", "fpga_ver": "1.2.0.0",
        "element_spacing": [5400, 5400], "antenna_size": [32, 32], "driver_size": [32, 32],
        "edge_gap_size": [49100, 50500, 49760, 49840]})";

// Wraps the good record under the given module key after replacing the first occurrence of one
// piece of text. That piece must occur in the record, or the replacement throws out_of_range.
Value description(const std::string& key, const std::string& edit_from = "",
                  const std::string& edit_to = "") {
    std::string record = kGoodModule;
    if (!edit_from.empty()) record.replace(record.find(edit_from), edit_from.size(), edit_to);
    return json::loads("{\"" + key + "\": " + record + "}");
}

TEST(RisDescriptionTest, FaultsNameWhatIsWrong) {
    EXPECT_EQ(descriptionFault(description("1")), std::nullopt);
    // The frequency may be written as a float as long as its value names a known band.
    EXPECT_EQ(descriptionFault(description("4", "28000", "28000.0")), std::nullopt);
    const struct {
        Value description;
        // A fragment that the reported fault must contain, so a case can leave out the module
        // prefix or the offending value.
        const char* fault;
    } cases[] = {
        {json::loads("[1]"), "the description is not a JSON object"},
        {description("5"), "unknown module key '5'"},
        {description("01"), "unknown module key '01'"},
        {json::loads(R"({"1": 3})"), "module '1' is not a JSON object"},
        {description("1", R"("driver_size")", R"("drv")"), "module '1' lacks 'driver_size'"},
        {description("1", "28000", "2400"), "module '1' reports a band without a range: 2400"},
        {description("1", "28000", "\"28000\""), "module '1' reports a band without a range"},
        {description("1", "[32, 32], \"driver", "[0, 32], \"driver"),
         "module '1' 'antenna_size' must be two integers 1 to 64, not [0, 32]"},
        {description("1", "\"driver_size\": [32, 32]", "\"driver_size\": [32, 65]"),
         "'driver_size' must be two integers 1 to 64"},
        {description("1", "\"driver_size\": [32, 32]", "\"driver_size\": [32.0, 32]"),
         "'driver_size' must be two integers"},
        {description("1", "[5400, 5400]", "[5400, \"x\"]"), "'element_spacing' must be 2 numbers"},
        {description("1", "49840]", "49840, 1]"), "'edge_gap_size' must be 4 numbers"},
    };
    for (const auto& c : cases) {
        std::optional<std::string> fault = descriptionFault(c.description);
        // Stops the test before the missing fault would be dereferenced on the next line.
        ASSERT_TRUE(fault.has_value()) << c.fault;
        EXPECT_NE(fault->find(c.fault), std::string::npos) << *fault;
    }
}

// The table is built before addFeatures because addFeatures changes the raw record in place. Both
// results are compared as Python text, which also pins key order and number types.
TEST(RisDescriptionTest, ConfigurationAndCallersRecordsFromOneDescription) {
    Dict raw = description("1").asDict();
    Dict table = buildFreqConfig(raw);
    addFeatures(raw);
    // The table holds converted units: 28000 becomes 28000000000.0 Hz, and lengths are divided by
    // 1000, so 5400 becomes 5.4.
    EXPECT_EQ(pysem::str(Value(table)),
              "{'1': {'module_sn': 'M1', 'freq_hz': 28000000000.0, 'hw_ver': 'v1.0', "
              "'fpga_ver': 'v1.2.0.0', 'element_spacing': [5.4, 5.4], 'antenna_size': [32, 32], "
              "'driver_size': [32, 32], 'edge_gap_size': [49.1, 50.5, 49.76, 49.84]}}");
    // The caller's record keeps its lengths as received, loses 'freq' and 'driver_size', and gains
    // a band with limits and step: 28000 gives 26000 to 30000 in steps of 100.
    EXPECT_EQ(pysem::str(Value(raw)),
              "{'1': {'module_sn': 'M1', 'hw_ver': 'v1.0', 'fpga_ver': 'v1.2.0.0', "
              "'element_spacing': [5400, 5400], 'antenna_size': [32, 32], "
              "'edge_gap_size': [49100, 50500, 49760, 49840], "
              "'freq_mhz': {'central': 28000, 'min': 26000, 'max': 30000, 'step': 100}, "
              "'features': {'is_enable_findme': True}}}");
}

TEST(RisNetworkTest, OnlyDottedQuadsAreSent) {
    // The command takes the address as four comma-separated fields, so the dots are replaced.
    EXPECT_EQ(dottedQuadArgument("255.255.255.0"), "255,255,255,0");
    // The digits are passed on as written; the leading zero is neither removed nor read as octal.
    EXPECT_EQ(dottedQuadArgument("010.0.0.1"), "010,0,0,1");
    // Each text breaks one rule: text after a line feed, a number above 255, too few or too many
    // parts, an empty part, letters, a trailing space, no text, the wrong separator, a sign.
    for (const char* bad : {"255.255.255.0\nERASE_PATTERN_ROM", "256.0.0.1", "1.2.3", "1.2.3.4.5",
                            "1..2.3", "a.b.c.d", "1.2.3.4 ", "", "1,2,3,4", "+1.2.3.4"}) {
        EXPECT_EQ(dottedQuadArgument(bad), std::nullopt) << bad;
    }
}

class RisControllerTest : public ::testing::Test {
protected:
    // The version replies must be scripted before the driver is created, because construction
    // already asks for them and chooses the modules from the answers.
    template <class T = RISController>
    std::shared_ptr<T> make(const char* fw, const char* hw) {
        link->reply("GET_FW_VER", reply(fw)).reply("GET_HW_VER", reply(hw));
        return Device::create<T>(
            DeviceArgs{"RIS-1", "127.0.0.1", 17, std::make_shared<LocalLink>(link), std::nullopt});
    }
    bool sent(const std::string& word) const {
        auto texts = link->sentTexts();
        // A match at position 0 means the text starts with the word, so arguments and line ending
        // do not matter. The search covers the traffic since the link was made, construction
        // included.
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& t) { return t.rfind(word, 0) == 0; });
    }
    std::shared_ptr<testing::FakeLink> link = std::make_shared<testing::FakeLink>();
};

TEST_F(RisControllerTest, OldFirmwareTakesTheBuiltInModuleOfItsHardware) {
    auto controller = make("0.0.0.3", "0.0.0.1");
    // On this old firmware the description is not requested at all; the module comes from a
    // built-in table chosen by hardware version.
    EXPECT_FALSE(sent("GET_FE_INFO"));
    const Dict& config = controller->freqConfig().at(Value("1")).asDict();
    EXPECT_EQ(config.at(Value("freq_hz")), Value(4700000000.0));
    const Value& pattern = controller->pattern().at(Value("1"));
    // The initial pattern has one row per antenna row, 16 here, and the last row is 16 zeros.
    ASSERT_EQ(pattern.items().size(), 16u);
    EXPECT_EQ(pattern.items()[15], Value(ValueList(16, Value(0))));
}

TEST_F(RisControllerTest, UnusableDescriptionKeepsTheTableAndTheDriver) {
    // The reply mixes a single-quoted key with a double-quoted record, so the text has to be
    // accepted although it is not strict JSON.
    link->reply("GET_FE_INFO", reply(std::string("{'1': ") + kGoodModule + "}"));
    auto controller = make("0.1.0.6", "1.0");
    ASSERT_EQ(controller->freqConfig().size(), 1u);
    // In turn a text cut off midway, a module without fields, a list instead of an object, and an
    // object without modules. Each is an error result, and the one module already loaded stays in
    // the table.
    for (const char* text : {"{'1': {'freq': 28000", "{'1': {}}", "[]", "{}"}) {
        link->reply("GET_FE_INFO", reply(text));
        RetType ret = controller->getRISModuleInfo();
        EXPECT_EQ(ret.code, RetCode::ERROR_RIS_MODULE) << text;
        EXPECT_EQ(controller->freqConfig().size(), 1u) << text;
    }
    // When the query itself fails, its own code is returned instead of the module error.
    link->reply("GET_FE_INFO", reply(Value(), RetCode::ERROR_SEND_CMD_TIMEOUT));
    EXPECT_EQ(controller->getRISModuleInfo().code, RetCode::ERROR_SEND_CMD_TIMEOUT);
}

TEST_F(RisControllerTest, UnknownHardwareOnOldFirmwareBuildsADriverWithoutModules) {
    auto controller = make("0.0.0.3", "0.0.0.7");
    // Without a built-in module for this hardware, construction still succeeds with an empty
    // table. The error appears when the module information is asked for, and it names the version
    // with a "v" in front.
    EXPECT_TRUE(controller->freqConfig().empty());
    RetType ret = controller->getRISModuleInfo();
    EXPECT_EQ(ret.code, RetCode::ERROR_RIS_MODULE);
    EXPECT_NE(ret.msg->find("v0.0.0.7"), std::string::npos);
}

TEST_F(RisControllerTest, RdtoolHasNoLoaderEntryAndNoNetworkQuery) {
    auto tool = make<RISRdtool>("1.0.0.0", "1.0");
    EXPECT_FALSE(tool->cmdList().contains("_qLoaderVer"));
    EXPECT_FALSE(tool->dfuSupport());
    EXPECT_FALSE(sent("GET_FE_INFO"));
    // Taken before the call, so the comparison shows that the refusal is made locally and nothing
    // goes to the link.
    const std::size_t before = link->sent.size();
    EXPECT_EQ(tool->getNetInfo().code, RetCode::ERROR_METHOD_NOT_SUPPORT);
    EXPECT_EQ(link->sent.size(), before);
}

TEST_F(RisControllerTest, ByteStringEntrySendsItsDataUnchanged) {
    auto controller = make("0.0.0.3", "0.0.0.0");
    // The length 7 is given because the data contains a zero byte. The block declares two data
    // bytes, a line feed and that zero, so an entry that trimmed or re-encoded its data would be
    // caught.
    const std::string data("#12\n\x00\r\n", 7);
    controller->invokeEntry("_setPatternIdData", Value::bytes(data));
    EXPECT_EQ(link->sent.back().cmd, Value::bytes("SET_PATTERN_ID_DATA " + data));
    EXPECT_EQ(link->sent.back().rsp, RspType::RSP_LIST);
    // The same kind of content as text is refused: this entry takes bytes.
    EXPECT_THROW(controller->invokeEntry("_setPatternIdData", Value("#10")), TypeError);
}

TEST_F(RisControllerTest, ModuleNumbersAreCheckedAgainstTheTable) {
    auto controller = make("0.0.0.3", "0.0.0.0");
    // The number is converted to an integer before the lookup, so 1.9 is truncated to 1 and true
    // counts as 1.
    EXPECT_TRUE(controller->validateModuleNumber(Value(1.9)).ok());
    EXPECT_TRUE(controller->validateModuleNumber(Value(true)).ok());
    RetType refused = controller->validateModuleNumber(Value(2));
    EXPECT_EQ(refused.code, RetCode::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(refused.msg, "Invalid module number: 2.");
    // A number missing from the table gives an error result, whereas a value that is not a number
    // raises, even a string of digits.
    EXPECT_THROW(controller->validateModuleNumber(Value("1")), TypeError);
    EXPECT_THROW(controller->validateModuleNumber(Value()), TypeError);
}

}  // namespace
}  // namespace orv
