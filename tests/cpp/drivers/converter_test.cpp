// The up/down converter's driver: its USB frames, the replies it reads, the status of a
// frequency setting on text links, and the operations a converter box inherits.
#include <gtest/gtest.h>

#include <variant>

#include "orv/drivers/converter/converter_frames.hpp"
#include "orv/drivers/converter/converter_protocol.hpp"
#include "orv/drivers/converter/ref_config.hpp"
#include "orv/drivers/converter/ud_converter.hpp"
#include "orv/pysem/errors.hpp"
#include "support/fake_link.hpp"
#include "support/replies.hpp"

namespace orv {
namespace {

using drivers::converter::UDConverter;

using testing::reply;

// A read acknowledgement's payload as the USB link hands it over: a list of byte values.
RetType payload(std::string_view text, std::size_t room = 32) {
    // Text shorter than room is filled up with zeros, as in a fixed-size report. Longer text is
    // not cut.
    ValueList bytes;
    // Going through unsigned char keeps bytes of 128 and above positive; a signed char would turn
    // them into negative numbers.
    for (unsigned char c : text) bytes.emplace_back(std::int64_t{c});
    while (bytes.size() < room) bytes.emplace_back(std::int64_t{0});
    return reply(Value(std::move(bytes)));
}

// Drives UDConverter over a fake link. Without an interface argument the driver exchanges binary
// frames, with DevInterface::LAN it sends text lines. make() does not run the set-up, so a test
// that needs the reference records or the frequency range calls instanceInit() itself after
// scripting the replies.
class ConverterTest : public ::testing::Test {
protected:
    std::shared_ptr<UDConverter> make(std::int64_t type = 23,
                                      std::optional<DevInterface> via = std::nullopt) {
        return Device::create<UDConverter>(
            DeviceArgs{"RVM-1", 0, type, std::make_shared<LocalLink>(link), via});
    }
    std::shared_ptr<testing::FakeLink> link = std::make_shared<testing::FakeLink>();
};

TEST(ConverterFramesTest, FrameIsIdentifierThenZeroPaddedArgument) {
    using drivers::converter::commandFrame;
    auto frame = commandFrame("SET_LO_FREQ 24000000000");
    ASSERT_TRUE(std::holds_alternative<std::string>(frame));
    const std::string& bytes = std::get<std::string>(frame);
    // Two identifier bytes plus 32 bytes of argument, whatever the argument's length.
    ASSERT_EQ(bytes.size(), 34u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\x04\x02", 2));
    EXPECT_EQ(bytes.substr(2, 11), "24000000000");
    // The identifier and the eleven digits fill 13 bytes, which leaves 34 - 13 = 21 zeros.
    EXPECT_EQ(bytes.substr(13), std::string(21, '\0'));
    // A command without an argument still gets a full-length frame.
    EXPECT_EQ(std::get<std::string>(commandFrame("GET_LO_FREQ")).substr(2), std::string(32, '\0'));
}

TEST(ConverterFramesTest, LinesWithoutFrameAreRefused) {
    using drivers::converter::commandFrame;
    struct Case {
        std::string line;
        RetCode code;
    };
    // A word without an identifier is a command error; a bad argument to a known word is a
    // parameter error. The bad arguments are 33 characters, one more than fits, a tab, and a
    // character outside ASCII.
    const Case cases[] = {
        {"REBOOT", RetCode::ERROR_CMD},
        {"SET_LO_FREQ " + std::string(33, '1'), RetCode::ERROR_CMD_PARAM},
        {"SET_LO_FREQ 1\t2", RetCode::ERROR_CMD_PARAM},
        {"SET_LO_FREQ \xc2\xb5", RetCode::ERROR_CMD_PARAM},
    };
    for (const Case& c : cases) {
        auto frame = commandFrame(c.line);
        ASSERT_TRUE(std::holds_alternative<RetType>(frame)) << c.line;
        EXPECT_EQ(std::get<RetType>(frame).code, c.code) << c.line;
    }
    // Exactly 32 characters still fit, although no zero is left to end the argument.
    EXPECT_TRUE(
        std::holds_alternative<std::string>(commandFrame("SET_LO_FREQ " + std::string(32, '1'))));
}

TEST(ConverterFramesTest, RepliesEndAtTheFirstZeroAndIntegersAreChecked) {
    using drivers::converter::frameReply;
    // The text has 22 characters, so the ten padding zeros have to disappear from the result.
    EXPECT_EQ(frameReply(payload("6000000000,30000000000"), RspType::RSP_STRING).data,
              Value("6000000000,30000000000"));
    // A payload of nothing but zeros is a valid empty text, not a failed command.
    EXPECT_EQ(frameReply(payload(""), RspType::RSP_STRING).data, Value(""));
    // Spaces around the number are tolerated, but a trailing letter makes the next reply an error
    // instead of 23.
    EXPECT_EQ(frameReply(payload(" 23 "), RspType::RSP_INT).data, Value(23));
    EXPECT_EQ(frameReply(payload("23x"), RspType::RSP_INT).code, RetCode::ERROR_SEND_CMD);
    // A control character, or data that is not a list of bytes as in the next check, is refused
    // even when text is expected.
    EXPECT_EQ(frameReply(payload("\x01"), RspType::RSP_STRING).code, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(frameReply(reply(Value("text")), RspType::RSP_STRING).code, RetCode::ERROR_SEND_CMD);
    RetType refused(RetCode::ERROR, std::string("FW return error: 3:_SPIRet.SPI_RET_ERROR"));
    // A reply that has already failed passes through with its own message and is not parsed.
    EXPECT_EQ(frameReply(refused, RspType::RSP_INT).msg, refused.msg);
}

TEST_F(ConverterTest, UsbLinkCarriesFramesAndTheirReplies) {
    auto driver = make();
    // Queued as the bytes of "42"; the command's integer reply type turns them into a number.
    link->answers.push_back(payload("42"));
    EXPECT_EQ(driver->invokeEntry("_queryDevType").data, Value(42));
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_TRUE(link->sent[0].cmd.isBytes());
    EXPECT_EQ(link->sent[0].cmd.asBytes().substr(0, 2), std::string("\x01\x02", 2));
    // A word the module does not take never reaches the link.
    EXPECT_EQ(driver->sendCMD(Value("REBOOT"), RspType::RSP_NONE).code, RetCode::ERROR_CMD);
    // Still the one frame from before: the refused word was answered by the driver itself.
    EXPECT_EQ(link->sent.size(), 1u);
}

TEST_F(ConverterTest, TextLinkStatusIsTheReplysLastField) {
    auto driver = make(23, DevInterface::LAN);
    struct Case {
        std::string reply;
        RetCode code;
        std::optional<std::string> msg;
    };
    // The status is the number after the last comma, with spaces stripped, so "a,b, 255 " gives
    // 255. 0, 1 and 255 count as success; a number without a meaning, such as 999, becomes
    // ERROR_CMD.
    const Case cases[] = {
        {"OK,0", RetCode::OK, std::nullopt},
        {"1", RetCode::OK, std::nullopt},
        {"a,b, 255 ", RetCode::OK, std::nullopt},
        {"x,254", RetCode::ERROR_PLO_CRC, "PLO response CRC error"},
        {"x,3", RetCode::WARNING_BF_PDET_HIGH, std::nullopt},
        {"x,999", RetCode::ERROR_CMD, "exception"},
    };
    for (const Case& c : cases) {
        link->answers.push_back(reply(Value(c.reply)));
        // The figures fit together as 25000000 = 28000000 - 3000000. They also just miss the
        // harmonic warning: 25000000 / 8 is 3125000, whose window of 120000 either way starts at
        // 3005000, above the IF of 3000000.
        RetType ret = driver->setUDFreq(25000000, 28000000, 3000000, 100000, false);
        EXPECT_EQ(ret.code, c.code) << c.reply;
        EXPECT_EQ(ret.msg, c.msg) << c.reply;
    }
    // The link receives the first argument times 1000, and text lines to this device end in CR LF.
    EXPECT_EQ(link->sentTexts().back(), "SET_LO_FREQ 25000000000\r\n");
    // A harmonic turns a success into the warning; a failure stays the failure.
    link->answers.push_back(reply(Value("0")));
    // 24000000 / 8 is exactly the IF of 3000000, so the setting is made and the success is then
    // replaced by the warning.
    EXPECT_EQ(driver->setUDFreq(24000000, 27000000, 3000000, 100000, false).code,
              RetCode::WARNING_HARMONIC);
    link->answers.push_back(reply(Value("254")));
    EXPECT_EQ(driver->setUDFreq(24000000, 27000000, 3000000, 100000, false).code,
              RetCode::ERROR_PLO_CRC);
    // The last field is empty and cannot be read as a number. The ValueError leaves setUDFreq()
    // instead of becoming a result, so callers must expect both.
    link->answers.push_back(reply(Value("x,")));
    EXPECT_THROW(driver->setUDFreq(24000000, 27000000, 3000000, 100000, false), ValueError);
}

TEST_F(ConverterTest, FrequencyArgumentsFollowPythonNumbers) {
    auto driver = make(23, DevInterface::LAN);
    link->reply("SET_LO_FREQ", reply(Value("0")));
    // The equation holds on exact values, ints and floats alike.
    EXPECT_EQ(driver->setUDFreq(31000000, 28000000.0, 3000000, 100000, false).code, RetCode::OK);
    // Here the first frequency is the sum of the other two, where the earlier test used their
    // difference; both forms are accepted.
    EXPECT_EQ(link->sentTexts().back(), "SET_LO_FREQ 31000000000\r\n");
    // The two zeros do not satisfy the equation, yet with the last argument true the setting goes
    // through. 24000000.0004 times 1000 is 24000000000.4, and the fraction is cut.
    EXPECT_EQ(driver->setUDFreq(24000000.0004, 0, 0, 100000, true).code, RetCode::OK);
    EXPECT_EQ(link->sentTexts().back(), "SET_LO_FREQ 24000000000\r\n");
    EXPECT_THROW(driver->setUDFreq("24000000", 0, 0, 100000, false), TypeError);
    EXPECT_THROW(driver->getHarmonic(24000000, 3000000, "wide"), TypeError);
    // The first window wins: UD / 8 is reported although UD / 4 holds the IF as well.
    RetType wide = driver->getHarmonic(1000000, 200000, 100000);
    // 1000000 / 8 is 125000, and 120000 either way gives 5000 to 245000, which holds 200000. The
    // window around 250000 would hold it too.
    EXPECT_EQ(wide.msg, "Harmonic warning <LO:1000000,IF:200000> by IF range: (5000.0, 245000.0)");
    // The window is computed from the unrounded value, -24000000.5 / 8 = -3000000.0625, while the
    // two frequencies in the message are cut to whole numbers.
    EXPECT_EQ(driver->getHarmonic(-24000000.5, -3000000.5, 100000).msg,
              "Harmonic warning <LO:-24000000,IF:-3000000> by IF range: "
              "(-3120000.0625, -2880000.0625)");
}

TEST_F(ConverterTest, BoxTypeKeepsNoTablesAndAnswersWithoutSending) {
    auto box = make(static_cast<std::int64_t>(QEXDevType::DEV_UD_00E), DevInterface::LAN);
    EXPECT_TRUE(box->isBoxType());
    for (RetType ret : {box->getUDFreqLimit(), box->getUDFreqRange()}) {
        EXPECT_EQ(ret.code, RetCode::ERROR_METHOD_NOT_SUPPORT);
    }
    // The message starts with the operation's name, so each refusal can be traced to its call.
    EXPECT_EQ(box->getUDFreqRange().msg, "getUDFreqRange is not supported by this device");
    // The box keeps no reference records: every operation on them answers the same way.
    const Value external(UD_REF::EXTERNAL);
    // The calls run while this array is built; the loop below just compares. The names are the
    // ones expected in the messages, which is why one has leading underscores that the C++ method
    // lacks.
    const std::pair<std::string, RetType> refOps[] = {
        {"getRefFrequencyList", box->getRefFrequencyList(external)},
        {"getRefConfig", box->getRefConfig(false)},
        {"__checkSupportedRef", box->checkSupportedRef("EXTERNAL", 10000)},
        {"setRefSource", box->setRefSource(external, 10000, 3)},
        {"getOutputReference", box->getOutputReference()},
        {"setOutputReference", box->setOutputReference(true, 10000)},
        {"getFullRefSourceStatus", box->getFullRefSourceStatus()},
    };
    for (const auto& [name, ret] : refOps) {
        EXPECT_EQ(ret.code, RetCode::ERROR_METHOD_NOT_SUPPORT) << name;
        EXPECT_EQ(ret.msg, name + " is not supported by this device");
    }
    // The refusals come from the device type alone, without asking the box.
    EXPECT_TRUE(link->sent.empty());
}

TEST_F(ConverterTest, OperationsBeforeTheSetUpAnswerNotInitialised) {
    // No instanceInit() on purpose. These operations need what the set-up reads and refuse without
    // starting it, whereas setUDFreq() in the tests above works on a driver that was never set up.
    auto driver = make();
    EXPECT_EQ(driver->getUDFreqLimit().code, RetCode::ERROR_DEV_NOT_INIT);
    EXPECT_EQ(driver->getUDState(Value(RVMState::ALL), false).code, RetCode::ERROR_DEV_NOT_INIT);
    EXPECT_EQ(driver->setRefSource(Value(UD_REF::INTERNAL), 0, 0).code,
              RetCode::ERROR_DEV_NOT_INIT);
    EXPECT_TRUE(link->sent.empty());
}

TEST_F(ConverterTest, SetUpRunsOnceAndAFailedOneIsReported) {
    auto driver = make(23, DevInterface::LAN);
    // One field where the set-up needs two. The index error is caught and its text becomes the
    // message of the result.
    link->reply("GET_LO_CAPABILITY", reply(Value("5")));
    RetType failed = driver->instanceInit(false);
    EXPECT_EQ(failed.code, RetCode::ERROR_DEV_NOT_INIT);
    EXPECT_EQ(failed.msg, "list index out of range");
    // A failed set-up leaves no reference records behind, so later calls cannot work on half-read
    // data.
    EXPECT_FALSE(driver->refs());

    // The same driver is tried again with usable replies: a failed set-up is not final.
    link->reply("GET_LO_CAPABILITY", reply(Value("6000000000,30000000000")));
    link->reply("GET_LO_RANGE", reply(Value("6000000000,10000000000")));
    link->reply("GET_ALL_STATUS", reply(Value("0,17,1")));
    ASSERT_EQ(driver->instanceInit(false).code, RetCode::OK);
    // The second call must answer OK from what is already known, so the number of sent commands
    // may not grow.
    const std::size_t sent = link->sent.size();
    ASSERT_EQ(driver->instanceInit(false).code, RetCode::OK);
    EXPECT_EQ(link->sent.size(), sent);
    EXPECT_EQ(driver->refs()->source, UD_REF::EXTERNAL);
    // Replies are divided by 1000, so 6000000000 reads as 6000000.0. The upper bound matches the
    // range reply's 10000000000, not the capability's 30000000000. The IF bounds appear in no
    // scripted reply and are integers, not floats.
    EXPECT_EQ(Value(*driver->udRange()),
              Value(Dict{{"IFFreq", Value(Dict{{"min", 1000000}, {"max", 8000000}})},
                         {"UDFreq", Value(Dict{{"min", 6000000.0}, {"max", 10000000.0}})},
                         {"RFFreq", Value(Dict{{"min", 6000000.0}, {"max", 10000000.0}})}}));
}

TEST(ConverterStateTest, TransformAndConversion) {
    using drivers::converter::convertUDState;
    using drivers::converter::transformFWState;
    // The pairs follow one rule: a value with the bit worth 16 set becomes 16 minus itself, others
    // stay. So 17 gives -1 and 48 gives -32, while 32 is unchanged. -1 has that bit set in two's
    // complement and gives 17.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {0, 0}, {1, 1}, {16, 0}, {17, -1}, {18, -2}, {31, -15}, {32, 32}, {48, -32}, {-1, 17}};
    for (auto [raw, transformed] : cases) EXPECT_EQ(transformFWState(raw), Value(transformed));
    // A text gives a list with each field converted, and the leading space is accepted; the bare
    // integer in the next check gives a single value.
    EXPECT_EQ(convertUDState(" 0,17,1"), Value(ValueList{0, -1, 1}));
    EXPECT_EQ(convertUDState(17), Value(-1));
    // Empty text and an empty field between commas are errors, not zeros.
    EXPECT_THROW(convertUDState(""), ValueError);
    EXPECT_THROW(convertUDState("0,,1"), ValueError);
    // A float is refused even when its value is whole.
    EXPECT_THROW(transformFWState(1.0), TypeError);
}

TEST(ConverterRefConfigTest, SourceAndFrequencyGiveTheIndex) {
    using drivers::converter::refTypeFor;
    struct Case {
        Value source;
        Value freq;
        RefType index;
    };
    // Frequency zero gives INTERNAL whatever the source. Otherwise 100000 selects the 100M entry
    // of the source, and another frequency falls to its 10M entry, as 7 and 50000 show. Whole
    // floats compare like integers.
    const Case cases[] = {
        {Value(UD_REF::EXTERNAL), 0, RefType::INTERNAL},
        {Value(UD_REF::EXTERNAL), 0.0, RefType::INTERNAL},
        {Value(UD_REF::EXTERNAL), 100000, RefType::EXTERNAL_IN_100M},
        {Value(UD_REF::EXTERNAL), 100000.0, RefType::EXTERNAL_IN_100M},
        {Value(UD_REF::EXTERNAL), 10000, RefType::EXTERNAL_IN_10M},
        {Value(UD_REF::EXTERNAL), 7, RefType::EXTERNAL_IN_10M},
        {Value(UD_REF::INTERNAL), 50000, RefType::INTERNAL_OUT_10M},
        {Value(UD_REF::INTERNAL), 100000, RefType::INTERNAL_OUT_100M},
        {Value(UD_REF::INTERNAL), 0, RefType::INTERNAL},
        // Only the member counts as external.
        {Value(1), 100000, RefType::INTERNAL_OUT_100M},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refTypeFor(c.source, c.freq), c.index)
            << pysem::repr(c.source) << pysem::repr(c.freq);
    }
}

TEST(ConverterRefConfigTest, IndexesReadBackAsSourceOptionAndFrequency) {
    using namespace drivers::converter;
    struct Case {
        std::int64_t index;
        UD_REF source;
        std::int64_t option;
        std::int64_t freqKHz;
    };
    // The option restarts with the source: indexes 0 to 2 are internal with options 0 to 2,
    // indexes 3 and 4 are external with options 0 and 1. An option therefore means nothing without
    // its source; option 1 is 10000 kHz internally and 100000 kHz externally.
    const Case cases[] = {{0, UD_REF::INTERNAL, 0, 0},
                          {1, UD_REF::INTERNAL, 1, 10000},
                          {2, UD_REF::INTERNAL, 2, 100000},
                          {3, UD_REF::EXTERNAL, 0, 10000},
                          {4, UD_REF::EXTERNAL, 1, 100000}};
    for (const Case& c : cases) {
        const RefConfig config = refConfigOf(refTypeOfIndex(c.index));
        EXPECT_EQ(config.source, c.source) << c.index;
        EXPECT_EQ(config.option, c.option) << c.index;
        EXPECT_EQ(refConfigFreqKHz(config), c.freqKHz) << c.index;
        // Passes the configuration through its list form and back, and checks that the option
        // survives.
        EXPECT_EQ(refConfigOfList(Value(refConfigList(config))).option, c.option);
    }
    // An index outside 0 to 4 throws instead of falling back to a default source.
    for (std::int64_t unreadable : {-1, 5, 17}) {
        EXPECT_THROW(refTypeOfIndex(unreadable), ValueError) << unreadable;
    }
}

TEST(ConverterRefConfigTest, OnlyIntegerIndexesOfKnownConfigurationsAreSent) {
    using drivers::converter::refConfigIndexArgument;
    EXPECT_EQ(refConfigIndexArgument(3), 3);
    // The kind is checked as well as the value: 3.0, true and even the RefType member are refused,
    // so callers must pass a plain integer.
    for (const Value& wrongKind : {Value("3"), Value(3.0), Value(true), Value(RefType::INTERNAL)}) {
        EXPECT_THROW(refConfigIndexArgument(wrongKind), TypeError) << pysem::repr(wrongKind);
    }
    // The nearest integers outside 0 to 4. They have the right kind, hence ValueError and not
    // TypeError.
    for (std::int64_t outside : {-1, 5}) {
        EXPECT_THROW(refConfigIndexArgument(outside), ValueError) << outside;
    }
}

}  // namespace
}  // namespace orv
