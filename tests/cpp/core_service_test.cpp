// The facade as a C++ program uses it: its own hooks, a C++ driver built in two phases and
// commands sent over a DevConnection.
#include "orv/service/core_service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "orv/base/stop.hpp"
#include "orv/base/working_dirs.hpp"
#include "orv/links/connection.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "support/fake_link.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;

class LocalComm : public CommPort {
public:
    std::map<std::string, std::shared_ptr<testing::FakeLink>> links;
    RetType scanDevices(ScanMode, const Value&) override {
        return RetType(RetCode::OK, std::nullopt, Value::list({"S1,10.0.0.2,8"}));
    }
    RetType connectDevice(const Value& sn, const Value&, const Value&) override {
        auto link = std::make_shared<testing::FakeLink>();
        link->reply("QUERY_FW_VERSION", RetType(RetCode::OK, std::nullopt, "1.2.11"));
        link->reply("QUERY_TEMP", RetType(RetCode::OK, std::nullopt, 40));
        links[sn.asStr()] = link;
        return RetType();
    }
    std::shared_ptr<DeviceLink> getDeviceConn(const Value& sn) override {
        return std::make_shared<LocalLink>(links.at(sn.asStr()));
    }
    Value getDeviceInterface(const Value& sn) override {
        throw ValueError("Fail to get device interface for SN: " + sn.asStr());
    }
    std::shared_ptr<DeviceLink> initDeviceConn(const Value&) override {
        throw AttributeError("'QEXCommService' object has no attribute 'initDeviceConn'");
    }
};

class Thermometer : public Device {
public:
    using Device::Device;
    void initDevCmd() override {
        Device::initDevCmd();
        cmdList().set("_qTemp", {"QUERY_TEMP", RspType::RSP_INT});
    }
    RetType instanceInit(const Value& is_custom_calibration) override {
        RetType fw = queryFWVer();
        if (fw.ok()) setFwVer(VER(fw.data.asStr()));
        return Device::instanceInit(is_custom_calibration);
    }
};

class CoreServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = working_dirs::current();
        root_ = fs::temp_directory_path() /
                ("orv_core_service_" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        log::setSink(sink_);
    }
    void TearDown() override {
        log::setSink(nullptr);
        working_dirs::init(saved_.root, saved_.files, saved_.log);
        fs::remove_all(root_);
    }

    ServiceHooks hooks() {
        ServiceHooks h = defaultServiceHooks();
        h.makeLocalComm = [this] { return comm_; };
        auto loader = std::make_shared<NativeDeviceLoader>();
        DevClassInfo info = device_registry::lookup(8);
        loader->add(info.module, info.className,
                    [](const DeviceArgs& args) { return Device::create<Thermometer>(args); });
        h.loader = loader;
        return h;
    }

    bool logged(const std::string& prefix) const {
        for (const auto& e : sink_->entries()) {
            if (e.message.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    working_dirs::Dirs saved_;
    fs::path root_;
    std::shared_ptr<log::MemorySink> sink_ = std::make_shared<log::MemorySink>();
    std::shared_ptr<LocalComm> comm_ = std::make_shared<LocalComm>();
};

TEST_F(CoreServiceTest, ScansBuildsADriverAndSendsItsCommands) {
    CoreService svc(hooks(), Value(), Value(), root_.string());
    EXPECT_TRUE(fs::is_directory(root_ / "orv_core_log"));
    EXPECT_EQ(working_dirs::filesDir(), root_ / "files");
    ASSERT_TRUE(svc.scanDevices().ok());
    ASSERT_TRUE(svc.initDev("S1").ok());

    std::shared_ptr<Device> driver = svc.findDevice("S1");
    ASSERT_TRUE(driver && driver->cmdList().contains("_qTemp"));  // the derived table
    EXPECT_EQ(driver->fwVer(), VER("1.2.11"));
    EXPECT_EQ(driver->invokeEntry("_qTemp", 3, 0.5).data, Value(40));
    // Without a pause of its own a command goes with the link's default, as a call on the
    // link itself would send it.
    EXPECT_EQ(comm_->links.at("S1")->calls,
              (std::vector<std::string>{"send 'QUERY_FW_VERSION\\r\\n' RSP_STRING 0.01",
                                        "send 'QUERY_TEMP 3\\r\\n' RSP_INT 0.5"}));
    EXPECT_EQ(driver->devInterface(), DevInterface::LAN);
}

TEST_F(CoreServiceTest, CallsServeOnlyPublicNamesOfKnownSerialNumbers) {
    CoreService svc(hooks(), Value(), Value(), root_.string());
    ASSERT_TRUE(svc.scanDevices().ok() && svc.initDev("S1").ok());
    struct Case {
        const char* name;
        Value sn;
        std::optional<RetCode> refusal;
    };
    const Case cases[] = {
        {"getTemp", "S1", std::nullopt},
        {"getTemp", "", RetCode::ERROR_GET_SN},
        {"getTemp", Value(), RetCode::ERROR_GET_SN},
        {"getTemp", "S9", RetCode::ERROR_GET_SN},
        {"_sendCMD", "S1", RetCode::ERROR_METHOD_NOT_FOUND},
        {"", "S1", RetCode::ERROR_METHOD_NOT_FOUND},
    };
    for (const Case& c : cases) {
        bool ran = false;
        RetType r = svc.call(c.name, c.sn, [&](Device& d) {
            ran = true;
            return d.invokeEntry("_qTemp");
        });
        EXPECT_EQ(r.code, c.refusal.value_or(RetCode::OK)) << c.name << " " << pysem::repr(c.sn);
        EXPECT_EQ(ran, !c.refusal) << c.name << " " << pysem::repr(c.sn);
    }
    EXPECT_EQ(svc.call("getTemp", "S9", [](Device&) { return RetType(); }).msg,
              "Can not find sn: S9");
    // A host whose driver has no such operation.
    std::optional<RetType> missing =
        svc.dispatch("getTemp", {[] { return Value("S1"); }, [](const auto&) { return false; }});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->msg, "Device not support func: 'getTemp'");
    const Value keyword("S2"), positional("S1");
    EXPECT_EQ(CoreService::callSerialNumber(&keyword, &positional), keyword);
    EXPECT_EQ(CoreService::callSerialNumber(nullptr, &positional), positional);
    EXPECT_TRUE(CoreService::callSerialNumber(nullptr, nullptr).isNone());
}

TEST_F(CoreServiceTest, AFailureFromTheSerialNumberToTheOperationIsOneErrorResult) {
    CoreService svc(hooks(), Value(), Value(), root_.string());
    ASSERT_TRUE(svc.scanDevices().ok() && svc.initDev("S1").ok());
    const std::function<Value()> failingSn = []() -> Value { throw ValueError("no sn"); };
    const std::function<Value()> goodSn = [] { return Value("S1"); };
    for (const auto& sn : {failingSn, goodSn}) {
        std::optional<RetType> r = svc.dispatch(
            "getTemp", {sn, [](const auto&) -> bool { throw KeyError("'gone'", Value("gone")); }});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, RetCode::ERROR);
        EXPECT_EQ(r->msg, "Exception from calling: getTemp");
        EXPECT_EQ(sink_->entries().back().message, "Exception from calling: getTemp");
        EXPECT_FALSE(sink_->entries().back().failure.empty());
    }
}

// The operation lock is held while the operation runs, and taken again by an operation that
// calls another of its driver through the facade.
TEST_F(CoreServiceTest, ACallHoldsTheDriversOperationLockAndMayNest) {
    CoreService svc(hooks(), Value(), Value(), root_.string());
    ASSERT_TRUE(svc.scanDevices().ok() && svc.initDev("S1").ok());
    bool free_elsewhere = true;
    RetType inner;
    RetType outer = svc.call("getTemp", "S1", [&](Device& d) {
        std::thread other([&] {
            free_elsewhere = d.operationLock().try_lock();
            if (free_elsewhere) d.operationLock().unlock();
        });
        other.join();
        inner = svc.call("getTemp", "S1", [](Device& same) { return same.invokeEntry("_qTemp"); });
        return RetType();
    });
    EXPECT_TRUE(outer.ok());
    EXPECT_FALSE(free_elsewhere);
    EXPECT_EQ(inner.data, Value(40));
}

// Without waiting, the dispatch answers as the waiting one does, or does nothing at all where
// the serial number is no str. It takes no driver's operation lock (the host's run may be
// the application's code): a driver busy on another thread holds it up in no way.
TEST_F(CoreServiceTest, ADispatchWithoutWaitingAnswersAsTheWaitingOneOrDoesNothing) {
    CoreService svc(hooks(), Value(), Value(), root_.string());
    ASSERT_TRUE(svc.scanDevices().ok() && svc.initDev("S1").ok());
    struct Case {
        std::string name;
        Value sn;
    };
    const std::vector<Case> cases{{"getTemp", "S1"},
                                  {"getTemp", ""},
                                  {"getTemp", "S9"},
                                  {"_sendCMD", "S1"},
                                  {"getTemp", Value()}};
    for (const Case& c : cases) {
        int runs = 0;
        const OperationCall call{[&] { return c.sn; }, [&](const auto&) { return ++runs > 0; }};
        sink_->clear();
        const CoreService::ImmediateDispatch now = svc.dispatchWithoutWaiting(c.name, call);
        const std::vector<log::MemorySink::Entry> logged = sink_->entries();
        sink_->clear();
        const std::optional<RetType> waited = svc.dispatch(c.name, call);
        const std::string what = c.name + " " + pysem::repr(c.sn);
        EXPECT_EQ(now.ran, c.sn.isStr()) << what;
        if (!now.ran) {
            EXPECT_TRUE(logged.empty()) << what;
            continue;
        }
        EXPECT_EQ(now.answer.has_value(), waited.has_value()) << what;
        if (now.answer && waited) {
            EXPECT_EQ(now.answer->str(), waited->str()) << what;
        }
        EXPECT_EQ(logged.size(), sink_->entries().size()) << what;
    }
    // Another thread in an operation of the driver: the call is the host's, and runs.
    std::shared_ptr<Device> device = svc.findDevice(Value("S1"));
    ASSERT_TRUE(device);
    bool ran = false;
    const OperationCall call{[] { return Value("S1"); }, [&](const auto&) { return ran = true; }};
    std::promise<void> held, done;
    std::thread holder([&] {
        const std::lock_guard lock(device->operationLock());
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    sink_->clear();
    const CoreService::ImmediateDispatch busy = svc.dispatchWithoutWaiting("getTemp", call);
    done.set_value();
    holder.join();
    EXPECT_TRUE(busy.ran);
    EXPECT_TRUE(ran);
}

// A stop raised by the teardown's own log record (a Ctrl-C landing in the host's handler)
// cannot leave a destructor: the host hears of it as ignored.
TEST_F(CoreServiceTest, AStopInTheTeardownIsHandedToTheHostAsIgnored) {
    struct StoppingSink : log::MemorySink {
        void write(const log::Record& record) override {
            if (record.message == "DeInit ORVCore Service") throw StopRequest();
        }
    };
    struct HearingCheck : StopCheck {
        void check() override {}
        void ignored(const StopRequest&, std::string_view where) noexcept override {
            heard.emplace_back(where);
        }
        std::vector<std::string> heard;
    };
    auto check = std::make_shared<HearingCheck>();
    setStopCheck(check);
    {
        CoreService svc(hooks(), Value(), Value(), root_.string());
        log::setSink(std::make_shared<StoppingSink>());
    }
    setStopCheck(nullptr);
    EXPECT_EQ(check->heard, std::vector<std::string>{"ORVCoreService teardown"});
}

TEST_F(CoreServiceTest, ADriverTheBuildLacksIsAnInitFailureWithItsReason) {
    CoreService svc(hooks(), Value(), Value(), root_.string());
    RetType ret = svc.initDev("S1", "10.0.0.2", QEXDevType::DEV_UD_00E);
    EXPECT_EQ(ret.code, RetCode::ERROR_INIT_OBJECT);
    const log::MemorySink::Entry last = sink_->entries().back();
    EXPECT_EQ(last.message, "Dev init exception");
    EXPECT_EQ(last.failure, "RuntimeError: No module named 'orvcore.qexdev.DevOstrel'");
    EXPECT_EQ(svc.findDevice("S1"), nullptr);
}

}  // namespace
}  // namespace orv
