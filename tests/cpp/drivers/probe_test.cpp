// The driver kit through the probe, the library's worked-example family: checked command
// lines, typed queries, switched-off operations and the family registration.
#include "orv/drivers/probe/probe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/device_registry.hpp"
#include "orv/service/family.hpp"
#include "support/fake_link.hpp"

namespace orv {
namespace {

using drivers::probe::Probe;
using drivers::probe::ProbeLite;

// Exercises the probe driver against a fake link, then the family registry that maps device types
// to driver classes. The probe tests queue or register replies, call an operation, and check both
// the converted result and the exact text sent, including its line ending. The command-text test
// covers the formatter on its own, and the host-override test shows which calls a subclass can
// take over. The family tests need no device until the last one, which builds a driver through the
// registry.
class ProbeTest : public ::testing::Test {
protected:
    template <class T = Probe>
    std::shared_ptr<T> make() {
        return Device::create<T>(
            DeviceArgs{"P1", "127.0.0.1", 8, std::make_shared<LocalLink>(link), std::nullopt});
    }
    std::shared_ptr<testing::FakeLink> link = std::make_shared<testing::FakeLink>();
};

TEST(CommandTextTest, FormatsNumbersAndRefusesTextThatWouldBreakTheLine) {
    EXPECT_EQ(CommandText("SET").arg(28).str(), "SET 28");
    EXPECT_EQ(CommandText("SET").arg(1e-05).arg(100.0).str(), "SET 1e-05,100.0");
    // true is written as 1, and the separator given to the constructor stands between the values.
    EXPECT_EQ(CommandText("SET", ';').value(true).value(Value(-3)).value("ab").str(),
              "SET 1;-3;ab");
    // 2.25 is exact in binary, so one decimal is a true tie, and it goes to the even digit: 2.2,
    // not 2.3.
    EXPECT_EQ(CommandText("SET").formatted("%.1f", 2.25).str(), "SET 2.2");
    // A carriage return or line feed would end the command early, and a comma would split one
    // argument into two.
    for (const char* bad : {"a\r", "a\nQUERY_SN", "a,b"}) {
        EXPECT_THROW(CommandText("SET").text(bad), ValueError) << bad;
    }
    EXPECT_NO_THROW(CommandText("SET", ';').text("a,b"));  // only this command's separator
    EXPECT_THROW(CommandText("SET").value(Value::list({1})), TypeError);
    EXPECT_THROW(CommandText("SET").formatted("%d", "1"), TypeError);
}

TEST_F(ProbeTest, SetLevelSendsTheLibrarysNumberTextAndReadsTheAcceptance) {
    struct Case {
        Value level;
        RetType reply;
        RetCode code;
        std::string sent;
    };
    // The level is converted to a float before it is written, so 2 is sent as 2.0 and the text
    // "3.25" is accepted. Only a reply of 0 means success; another number or a failed send both
    // come back as ERROR_CMD.
    const Case cases[] = {
        {1.5, RetType(RetCode::OK, std::nullopt, 0), RetCode::OK, "SET_LEVEL 1.5\r\n"},
        {2, RetType(RetCode::OK, std::nullopt, 0), RetCode::OK, "SET_LEVEL 2.0\r\n"},
        {"3.25", RetType(RetCode::OK, std::nullopt, 0), RetCode::OK, "SET_LEVEL 3.25\r\n"},
        {1.5, RetType(RetCode::OK, std::nullopt, 4), RetCode::ERROR_CMD, "SET_LEVEL 1.5\r\n"},
        {1.5, RetType(RetCode::ERROR_SEND_CMD, "FF"), RetCode::ERROR_CMD, "SET_LEVEL 1.5\r\n"},
    };
    auto probe = make();
    for (const Case& c : cases) {
        // sent keeps growing, and the check below compares the whole list, so it has to start
        // empty for each case.
        link->sent.clear();
        link->answers = {c.reply};
        EXPECT_EQ(probe->setLevel(c.level, true).code, c.code) << pysem::repr(c.level);
        ASSERT_EQ(link->sentTexts(), std::vector<std::string>{c.sent});
        EXPECT_EQ(link->sent[0].rsp, RspType::RSP_INT);
    }
    // The single queued answer is used up by the first call, so the second has no number to report
    // and its message shows None.
    link->answers = {RetType(RetCode::OK, std::nullopt, 4)};
    EXPECT_EQ(probe->setLevel(1.5, true).msg, "Set level refused: 4");
    EXPECT_EQ(probe->setLevel(1.5, true).msg, "Set level refused: None");  // no number at all
}

TEST_F(ProbeTest, BadArgumentsFailBeforeAnythingIsSent) {
    auto probe = make();
    // Text that is no number is a ValueError and a missing value a TypeError, the same split as
    // Python's float().
    EXPECT_THROW(probe->setLevel("high", true), ValueError);
    EXPECT_THROW(probe->setLevel(Value(), true), TypeError);
    // If this passed, the device would receive REBOOT as a command of its own.
    EXPECT_THROW(probe->setLabel("a\r\nREBOOT"), ValueError);
    EXPECT_THROW(probe->setLabel("a,b"), ValueError);
    EXPECT_THROW(probe->setLabel(7), TypeError);
    EXPECT_TRUE(link->sent.empty());
}

TEST_F(ProbeTest, TypedQueriesConvertTheReplyOrPassAFailureOn) {
    auto probe = make();
    // These replies are tied to the command text and can be used again, unlike the queued answers:
    // getLevel() is called twice below.
    link->reply("QUERY_LEVEL", RetType(RetCode::OK, std::nullopt, "2.5"))
        .reply("QUERY_COUNT", RetType(RetCode::OK, std::nullopt, " 7 "))
        .reply("QUERY_LABEL", RetType(RetCode::OK, std::nullopt, "bench"));
    EXPECT_EQ(probe->getLevel().data, Value(2.5));
    EXPECT_TRUE(probe->getLevel().data.isFloat());
    // The spaces around 7 are accepted, as Python's int() does.
    EXPECT_EQ(probe->getCount().data, Value(7));
    EXPECT_EQ(probe->getLabel().data, Value("bench"));
    EXPECT_EQ(link->sentTexts().back(), "QUERY_LABEL\r\n");

    link->reply("QUERY_COUNT", RetType(RetCode::OK, std::nullopt, "7.5"));
    EXPECT_THROW(probe->getCount(), ValueError);  // int("7.5"), as Python refuses it
    // A failed query keeps its own code and message, whereas setLevel turns a failed send into
    // ERROR_CMD.
    link->reply("QUERY_LEVEL", RetType(RetCode::ERROR_SEND_CMD, "TCP cmd exception"));
    RetType failed = probe->getLevel();
    EXPECT_EQ(failed.code, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(failed.msg, "TCP cmd exception");
}

TEST_F(ProbeTest, AVariantSwitchesAnOperationOffAndNamesItself) {
    // An empty optional means that the operation may go ahead; a variant that switched it off gets
    // a ready-made failure to return.
    EXPECT_EQ(make<Probe>()->refuseDisabled("setLabel"), std::nullopt);
    auto lite = make<ProbeLite>();
    std::optional<RetType> refusal = lite->refuseDisabled("setLabel");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->code, RetCode::ERROR_NOT_SUPPORT);
    EXPECT_EQ(refusal->msg, "setLabel is not supported in ProbeLite");
    EXPECT_EQ(lite->refuseDisabled("getLabel"), std::nullopt);
}

// Stands in for a host-language subclass that replaces the operations it names.
class ReplacingSubclass : public HostOverrides {
public:
    explicit ReplacingSubclass(std::vector<std::string> names) : names_(std::move(names)) {}
    // Names that are not in the list stay with the C++ operation.
    bool replaces(Device&, std::string_view name) override {
        return std::find(names_.begin(), names_.end(), name) != names_.end();
    }
    RetType callResult(Device&, std::string_view name, const ValueList& args,
                       const Dict&) override {
        // The arguments are written as a Python list, so a call with True is recorded as
        // _instanceInit[True].
        calls.push_back(std::string(name) + pysem::str(Value(args)));
        return RetType(RetCode::ERROR, "from the subclass");
    }
    Value callValue(Device&, std::string_view name, const ValueList& args, const Dict&) override {
        calls.push_back(std::string(name) + pysem::str(Value(args)));
        return Value();
    }
    std::variant<Value, RetType> callValueOrResult(Device& device, std::string_view name,
                                                   const ValueList& args,
                                                   const Dict& kwargs) override {
        // Forwards to callResult, so the call is recorded once and the caller receives a RetType,
        // not a Value.
        return callResult(device, name, args, kwargs);
    }
    std::vector<std::string> calls;

private:
    std::vector<std::string> names_;
};

TEST_F(ProbeTest, ASubclassesReplacementsRunWhereTheDriverObjectIsCalledByName) {
    // Built with make_shared instead of make(), because the overrides must be in place before
    // completeConstruction() fills the command table. With make() the C++ table would already
    // exist.
    auto probe = std::make_shared<Probe>(
        DeviceArgs{"P1", "127.0.0.1", 8, std::make_shared<LocalLink>(link), std::nullopt});
    auto subclass = std::make_shared<ReplacingSubclass>(
        std::vector<std::string>{"_initDevCmd", "_instanceInit"});
    probe->setHostOverrides(subclass);
    probe->completeConstruction();
    EXPECT_FALSE(probe->cmdList().contains("_qLevel"));  // the subclass built the table
    RetType init = probe->runInstanceInit(Value(true));
    EXPECT_EQ(init.msg, "from the subclass");
    // Checks the order too: the table step runs first and without arguments, then the
    // initialisation receives the flag it was called with.
    EXPECT_EQ(subclass->calls, (std::vector<std::string>{"_initDevCmd[]", "_instanceInit[True]"}));
    // The replacement's error leaves the state where construction put it.
    EXPECT_EQ(probe->devState(), DevInitState::ST_COMM);

    auto plain = make();  // no host overrides: the C++ operations run
    EXPECT_TRUE(plain->cmdList().contains("_qLevel"));
    EXPECT_TRUE(plain->runInstanceInit(Value(false)).ok());
    EXPECT_EQ(plain->devState(), DevInitState::ST_INIT_OK);
}

TEST(DriverFamilyTest, EveryFamilyServesOnlyClassesItRegisters) {
    ASSERT_NE(drivers::findFamily("probe"), nullptr);
    EXPECT_EQ(drivers::findFamily("probe")->qualifiedModule(), "orvcore.qexdev.DevProbe");
    for (const drivers::Family& family : drivers::families()) {
        EXPECT_FALSE(family.moduleName().empty()) << family.key();
        for (const auto& served : family.served()) {
            bool known = false;
            for (const auto& cls : family.classes()) {
                // Name and module must both match, so a class of the same name in another module
                // does not count.
                known = known || (cls.name == served.className && cls.module == served.module);
            }
            EXPECT_TRUE(known) << family.key() << " serves unknown class " << served.className;
            // The registry has to give the same module as the family. An override left over from
            // another test could break this, so tests that set one must clear it.
            DevClassInfo info = device_registry::lookup(static_cast<std::int64_t>(served.type));
            EXPECT_EQ(info.module, served.module);
        }
    }
}

// The registry knows device types only through the families, so a type no family claims (or
// two claim) would fail to initialise, or depend on the order the families register.
TEST(DriverFamilyTest, EveryDeviceTypeIsServedByExactlyOneFamily) {
    // Walks the enum itself, so a newly added type fails here until a family serves it.
    for (const auto& [name, value] : EnumTraits<QEXDevType>::type().members) {
        // A count rather than a flag, so that a type claimed twice fails as well as one claimed by
        // nobody.
        int claims = 0;
        for (const drivers::Family& family : drivers::families()) {
            for (const auto& served : family.served()) {
                claims += static_cast<std::int64_t>(served.type) == value ? 1 : 0;
            }
        }
        EXPECT_EQ(claims, 1) << name;
    }
}

TEST(DriverFamilyTest, BeamformerTypesNameTheirBandClass) {
    struct Case {
        std::int64_t type;
        const char* module;
        const char* className;
    };
    // Types that share a module differ only in the class name, such as Tavel28A for 1 and Tavel39A
    // for 3, so both parts are checked. The ids are plain numbers, so a renumbered type would show
    // here too.
    for (const Case& c : {Case{1, "orvcore.qexdev.DevTavel", "Tavel28A"},
                          Case{3, "orvcore.qexdev.DevTavel", "Tavel39A"},
                          Case{5, "orvcore.qexdev.DevQuarnBrio", "QuarnBrio28A"},
                          Case{6, "orvcore.qexdev.DevQuarnBrio", "QuarnBrio26A"},
                          Case{9, "orvcore.qexdev.DevQuarnAlto", "QuarnAlto28A"},
                          Case{11, "orvcore.qexdev.DevQuarnAlto", "QuarnAlto39A"}}) {
        DevClassInfo info = device_registry::lookup(c.type);
        EXPECT_EQ(info.module, c.module) << c.type;
        EXPECT_EQ(info.className, c.className) << c.type;
    }
}

TEST(DriverFamilyTest, NativeDriversBuildAFamilysClassForTheTypeTheRegistryNames) {
    // Points type 8 at the variant, so the result shows that the class comes from the registry's
    // answer.
    device_registry::overrideForTesting(8, {"orvcore.qexdev.DevProbe", "ProbeLite"});
    LoadedDeviceClass loaded = nativeDrivers().load(8);
    // load() has already picked the class, so the override can go before construction, and a
    // failing assertion further down cannot leave it behind for other tests.
    device_registry::clearTestOverrides();
    auto link = std::make_shared<testing::FakeLink>();
    std::shared_ptr<Device> driver =
        loaded.construct(DeviceArgs{"P1", "", 8, std::make_shared<LocalLink>(link), std::nullopt});
    ASSERT_NE(std::dynamic_pointer_cast<ProbeLite>(driver), nullptr);
    EXPECT_TRUE(driver->cmdList().contains("_qLevel"));  // the second phase ran
    // The refusal works through the Device base pointer, without knowing the concrete class.
    EXPECT_EQ(driver->refuseDisabled("setLabel")->code, RetCode::ERROR_NOT_SUPPORT);
}

}  // namespace
}  // namespace orv
