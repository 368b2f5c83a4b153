// The communication service with stub scanners and fake links: merging of scan results,
// interface lookup, one link per serial number, and the operating-status query.
#include "orv/service/comm_service.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "orv/json/json.hpp"
#include "orv/links/rebootable_link.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "support/fake_link.hpp"
#include "support/scan_lines.hpp"

namespace orv {
namespace {

using testing::scanLines;

// Returns its scripted result, with its scripted lines put into its queue first.
class StubScanner : public DevScanner {
public:
    std::vector<std::string> queue;
    RetType result;
    std::vector<std::string> calls;

    static std::shared_ptr<StubScanner> finding(std::vector<std::string> lines) {
        auto s = std::make_shared<StubScanner>();
        s->queue = lines;
        s->result =
            RetType(RetCode::OK, std::nullopt, Value(ValueList(lines.begin(), lines.end())));
        return s;
    }
    static std::shared_ptr<StubScanner> failing(RetCode code, std::optional<std::string> msg,
                                                std::vector<std::string> lines = {}) {
        auto s = finding(std::move(lines));
        s->result.code = code;
        s->result.msg = std::move(msg);
        return s;
    }

    RetType scan() override {
        calls.push_back("scan()");
        return refill();
    }
    RetType scanWithMode(ScanMode mode) override {
        calls.push_back("scan(" + enumName(mode) + ")");
        return refill();
    }

private:
    RetType refill() {
        clearQueue();
        for (const std::string& l : queue) appendLine(l);
        return result;
    }
};

using testing::FakeLink;
using RebootingLink = testing::RebootableFakeLink;

Value flags(std::int64_t bits) { return EnumMember{&EnumTraits<DevInterface>::type(), bits}; }

class CommServiceTest : public ::testing::Test {
protected:
    void SetUp() override { log::setSink(sink); }
    void TearDown() override { log::setSink(nullptr); }

    // A service over the given scanners whose links are the next entries of `links`.
    CommService make(std::shared_ptr<StubScanner> lan, std::shared_ptr<StubScanner> com = nullptr,
                     std::shared_ptr<StubScanner> usb = nullptr) {
        CommService::Seams seams;
        seams.scanners = {{DevInterface::LAN, lan ? lan : StubScanner::finding({})},
                          {DevInterface::COMPORT, com ? com : StubScanner::finding({})},
                          {DevInterface::USB, usb ? usb : StubScanner::finding({})}};
        seams.links = [this](DevInterface) -> LinkMaker {
            return [this](const Value& target) -> std::shared_ptr<DevConnection> {
                std::shared_ptr<FakeLink> link =
                    nextLinks.empty() ? std::make_shared<FakeLink>() : nextLinks.front();
                if (!nextLinks.empty()) nextLinks.pop_front();
                link->target = target;
                made.push_back(link);
                return link;
            };
        };
        return CommService(std::move(seams));
    }
    std::vector<std::string> logged(int level) const {
        std::vector<std::string> out;
        for (const auto& e : sink->entries())
            if (e.level == level) out.push_back(e.message);
        return out;
    }

    std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
    std::deque<std::shared_ptr<FakeLink>> nextLinks;
    std::vector<std::shared_ptr<FakeLink>> made;
};

TEST_F(CommServiceTest, BannerVersionAndDefaultScan) {
    auto lan = StubScanner::finding({"SN1,10.0.0.2,5"});
    auto com = StubScanner::finding({"PD-00000001,/dev/ttyUSB0,9"});
    CommService svc = make(lan, com);
    EXPECT_EQ(logged(log::INFO),
              (std::vector<std::string>{"========= QEXCommService v1.1.5 ========="}));
    EXPECT_EQ(svc.queryVer().data, Value("1.1.5"));

    RetType r = svc.scanDevices();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.msg, std::nullopt);
    EXPECT_EQ(scanLines(r), (std::vector<std::string>{"SN1,10.0.0.2,5"}));
    EXPECT_EQ(lan->calls, (std::vector<std::string>{"scan(SCAN_NORMAL)"}));
    EXPECT_TRUE(com->calls.empty());
    EXPECT_EQ(logged(log::INFO).back(), "Scan device via: DevInterface.LAN");
}

TEST_F(CommServiceTest, MergeOfScannerResults) {
    using S = std::shared_ptr<StubScanner>;
    struct Case {
        const char* name;
        S com, usb, lan;
        RetCode code;
        std::optional<std::string> msg;
        std::vector<std::string> lines;
    };
    const RetCode OK = RetCode::OK;
    std::vector<Case> cases = {
        {"lines from all, COM port first then USB then LAN",
         StubScanner::finding({"PD-1,/dev/ttyUSB0,9"}),
         StubScanner::finding({"U-4410,17,23"}),
         StubScanner::finding({"A,10.0.0.2,1", "B,10.0.0.3,1"}),
         OK,
         std::nullopt,
         {"PD-1,/dev/ttyUSB0,9", "U-4410,17,23", "A,10.0.0.2,1", "B,10.0.0.3,1"}},
        {"COM port fails with a message, LAN finds two",
         StubScanner::failing(RetCode::ERROR_COMPORT, "ComPort exception", {"PD-2,/dev/ttyUSB1,9"}),
         StubScanner::finding({}),
         StubScanner::finding({"A,10.0.0.2,1", "B,10.0.0.3,1"}),
         RetCode::ERROR_COMPORT,
         "ComPort exception\r\n",
         {"A,10.0.0.2,1", "B,10.0.0.3,1"}},
        {"a failure without a message gives its code only",
         StubScanner::failing(RetCode::ERROR_COMPORT, std::nullopt),
         StubScanner::finding({}),
         StubScanner::finding({"A,10.0.0.2,1"}),
         RetCode::ERROR_COMPORT,
         std::nullopt,
         {"A,10.0.0.2,1"}},
        {"two failures: the later code, both messages",
         StubScanner::failing(RetCode::ERROR_COMPORT, "com broke"),
         StubScanner::failing(RetCode::ERROR_USB, "USB scan exception"),
         StubScanner::finding({"A,10.0.0.2,1"}),
         RetCode::ERROR_USB,
         "com broke\r\nUSB scan exception\r\n",
         {"A,10.0.0.2,1"}},
        {"nothing found, the LAN scanner explains",
         StubScanner::finding({}),
         StubScanner::finding({}),
         StubScanner::failing(OK, "Down interfaces: ['10.0.1.5']"),
         RetCode::ERROR_SCAN,
         "Can not found any device -> Down interfaces: ['10.0.1.5']\r\n",
         {}},
        {"a message that comes with lines is dropped",
         StubScanner::finding({}),
         StubScanner::finding({}),
         StubScanner::failing(OK, "ignored", {"A,10.0.0.2,1"}),
         OK,
         std::nullopt,
         {"A,10.0.0.2,1"}},
        {"an empty scanner's message is kept beside others' lines",
         StubScanner::failing(OK, "no port"),
         StubScanner::finding({}),
         StubScanner::finding({"A,10.0.0.2,1"}),
         OK,
         "no port\r\n",
         {"A,10.0.0.2,1"}},
        {"nothing at all",
         StubScanner::finding({}),
         StubScanner::finding({}),
         StubScanner::finding({}),
         RetCode::ERROR_SCAN,
         "Can not found any device",
         {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommService svc = make(c.lan, c.com, c.usb);
        RetType r = svc.scanDevices(ScanMode::SCAN_FAST, flags(7));
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.msg, c.msg);
        EXPECT_EQ(scanLines(r), c.lines);
        EXPECT_EQ(c.lan->calls, (std::vector<std::string>{"scan(SCAN_FAST)"}));
        EXPECT_EQ(c.com->calls, (std::vector<std::string>{"scan()"}));
    }
}

TEST_F(CommServiceTest, InterfaceValueSelectsScanners) {
    auto lan = StubScanner::finding({"A,10.0.0.2,1"});
    auto com = StubScanner::finding({"PD-1,/dev/ttyUSB0,9"});
    auto usb = StubScanner::finding({});
    CommService svc = make(lan, com, usb);
    RetType none = svc.scanDevices(ScanMode::SCAN_NORMAL, flags(0));
    EXPECT_EQ(none.code, RetCode::ERROR_SCAN);
    EXPECT_EQ(none.msg, "Can not found any device");
    EXPECT_TRUE(lan->calls.empty() && com->calls.empty() && usb->calls.empty());

    EXPECT_EQ(scanLines(svc.scanDevices(ScanMode::SCAN_NORMAL, flags(3))),
              (std::vector<std::string>{"PD-1,/dev/ttyUSB0,9", "A,10.0.0.2,1"}));
    EXPECT_TRUE(usb->calls.empty());
    EXPECT_THROW(svc.scanDevices(ScanMode::SCAN_NORMAL, Value(1)), TypeError);
    EXPECT_THROW(svc.scanDevices(Value(0), DevInterface::LAN), TypeError);
}

TEST_F(CommServiceTest, ScannerExceptionsReachTheCaller) {
    struct Raising : DevScanner {
        RetType scan() override { throw OSError("[Errno 24] Too many open files"); }
    };
    CommService::Seams seams;
    seams.scanners = {{DevInterface::LAN, std::make_shared<Raising>()}};
    CommService svc(std::move(seams));
    EXPECT_THROW(svc.scanDevices(), OSError);
}

TEST_F(CommServiceTest, InterfaceLookupSearchesEachScannersLastLines) {
    auto lan = StubScanner::finding({"QA12345,10.0.0.2,1"});
    auto com = StubScanner::failing(RetCode::ERROR_COMPORT, "PermissionError",
                                    {"PD-00000001,/dev/ttyUSB0,9", "QA12345,/dev/ttyUSB1,1"});
    CommService svc = make(lan, com);
    try {
        svc.getDeviceInterface("QA12345");
        FAIL() << "no scan yet";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Fail to get device interface for SN: QA12345");
    }
    EXPECT_EQ(logged(log::ERROR).back(), "Fail to get device interface for SN: QA12345");

    RetType r = svc.scanDevices(ScanMode::SCAN_NORMAL, flags(3));
    EXPECT_EQ(scanLines(r),
              (std::vector<std::string>{"QA12345,10.0.0.2,1"}));      // COM lines left out
    EXPECT_EQ(svc.getDeviceInterface("QA12345"), DevInterface::LAN);  // LAN is searched first
    EXPECT_EQ(svc.getDeviceInterface("PD-00000001"), DevInterface::COMPORT);
    // Only the whole serial-number field counts: no prefix, no digits of an address.
    for (const char* part : {"QA123", "10.0.0", "ttyUSB1", "1"}) {
        EXPECT_THROW(svc.getDeviceInterface(part), ValueError) << part;
    }

    lan->queue = {};
    svc.scanDevices();  // LAN only: the COM port scanner's lines are still searched
    EXPECT_EQ(svc.getDeviceInterface("QA12345"), DevInterface::COMPORT);
    EXPECT_THROW(svc.getDeviceInterface(Value(12345)), TypeError);
    EXPECT_THROW(svc.getDeviceInterface(Value()), TypeError);
}

TEST_F(CommServiceTest, ConnectKeepsOneLinkPerSerialNumber) {
    CommService svc = make(nullptr);
    EXPECT_TRUE(svc.connectDevice("SN1", "10.0.0.2", DevInterface::LAN).ok());
    auto first = made.back();
    EXPECT_EQ(first->target, Value("10.0.0.2"));
    EXPECT_EQ(svc.getDeviceConn("SN1").data.asNative<DevConnection>(), first);
    EXPECT_EQ(svc.getCommState("SN1").data, Value(true));

    // A replacement that fails to open leaves the earlier link, closed, in the table.
    auto refusing = std::make_shared<FakeLink>();
    refusing->opens = false;
    nextLinks.push_back(refusing);
    RetType failed = svc.connectDevice("SN1", "10.0.0.3", DevInterface::LAN);
    EXPECT_EQ(failed.code, RetCode::ERROR_COMM_INIT);
    EXPECT_EQ(failed.msg, "Init connection failed");
    EXPECT_EQ(first->calls, (std::vector<std::string>{"init", "close"}));
    EXPECT_EQ(svc.deviceConn("SN1"), first);
    EXPECT_EQ(svc.getCommState("SN1").data, Value(false));
    EXPECT_EQ(logged(log::INFO).back(), "Create new connection to replace current one");

    // A successful replacement takes its place.
    EXPECT_TRUE(svc.connectDevice("SN1", "10.0.0.4", DevInterface::LAN).ok());
    EXPECT_EQ(svc.deviceConn("SN1"), made.back());

    // USB links are built from the serial number whatever the address.
    EXPECT_TRUE(svc.connectDevice("RV1-4410", "ignored", DevInterface::USB).ok());
    EXPECT_EQ(made.back()->target, Value("RV1-4410"));
    EXPECT_TRUE(svc.connectDevice("PD-1", "/dev/ttyUSB0", DevInterface::COMPORT).ok());
    EXPECT_EQ(made.back()->target, Value("/dev/ttyUSB0"));
}

TEST_F(CommServiceTest, ConnectWithAnythingButOneInterfaceChangesNothing) {
    CommService svc = make(nullptr);
    ASSERT_TRUE(svc.connectDevice("SN1", "10.0.0.2", DevInterface::LAN).ok());
    auto held = made.back();
    for (const Value& odd : {flags(3), Value(1), Value("LAN"), flags(0)}) {
        RetType r = svc.connectDevice("SN1", "10.0.0.9", odd);
        EXPECT_EQ(r.code, RetCode::ERROR_COMM_INIT) << pysem::repr(odd);
    }
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(held->calls, (std::vector<std::string>{"init"}));

    CommService::Seams bare;
    bare.scanners = {};
    bare.links = [](DevInterface) { return LinkMaker(); };
    CommService without(std::move(bare));
    RetType r = without.connectDevice("SN1", "10.0.0.2", DevInterface::LAN);
    EXPECT_EQ(r.code, RetCode::ERROR_COMM_INIT);
    EXPECT_EQ(r.msg, "No link for DevInterface.LAN in this build");
}

TEST_F(CommServiceTest, OperationsBySerialNumber) {
    CommService svc = make(nullptr);
    for (RetType r :
         {svc.getCommState("NOPE"), svc.getDeviceConn("NOPE"), svc.setConnParam("NOPE", 5),
          svc.sendDevice("NOPE", {"IDN?\r\n"}), svc.sendCLCCmd("NOPE", "X"),
          svc.sendPD("NOPE", "X"), svc.reInitPD("NOPE"), svc.getCLCStat("NOPE")}) {
        EXPECT_EQ(r.code, RetCode::ERROR_GET_SN);
        EXPECT_EQ(r.msg, "Fail to get SN from connection list");
    }
    EXPECT_EQ(logged(log::ERROR).size(), 8u);

    sink->clear();
    EXPECT_TRUE(svc.disConnDevice("NOPE").ok());  // no link: nothing logged
    EXPECT_TRUE(sink->entries().empty());

    ASSERT_TRUE(svc.connectDevice("SN1", "10.0.0.2", DevInterface::LAN).ok());
    auto link = made.back();
    link->answers = {RetType(RetCode::OK, std::nullopt, "SN1,v1.2.3"),
                     RetType(RetCode::ERROR_SEND_CMD, "Send command fail")};
    RetType reply = svc.sendDevice("SN1", {"IDN?\r\n", RspType::RSP_STRING});
    EXPECT_EQ(reply.data, Value("SN1,v1.2.3"));
    EXPECT_EQ(svc.sendDevice("SN1", {"X\r\n", RspType::RSP_INT, 0.5}).code,
              RetCode::ERROR_SEND_CMD);
    svc.sendDevice("SN1", {"Y\r\n"});
    svc.sendPD("SN1", "PD?");
    EXPECT_TRUE(svc.setConnParam("SN1", Value()).ok());
    EXPECT_THROW(svc.sendDevice("SN1", {}), TypeError);
    EXPECT_THROW(svc.sendDevice("SN1", {"a", RspType::RSP_NONE, 0, 1}), TypeError);
    EXPECT_THROW(svc.reInitPD("SN1"), TypeError);  // a TCP-like link takes no reboot flag
    EXPECT_TRUE(svc.disConnDevice("SN1").ok());
    EXPECT_EQ(logged(log::INFO).back(), "Close connection for SN1");
    EXPECT_EQ(link->calls, (std::vector<std::string>{
                               "init", "send 'IDN?\\r\\n' RSP_STRING 0.01",
                               "send 'X\\r\\n' RSP_INT 0.5", "send 'Y\\r\\n' RSP_NONE 0.01",
                               "send 'PD?' RSP_INT 0.01", "timeout None", "close"}));
    EXPECT_EQ(svc.deviceConn("SN1"), link);  // closed, still in the table
}

TEST_F(CommServiceTest, PowerDetectorReopensWithReboot) {
    CommService svc = make(nullptr);
    auto pd = std::make_shared<RebootingLink>();
    nextLinks.push_back(pd);
    ASSERT_TRUE(svc.connectDevice("PD-1", "/dev/ttyUSB0", DevInterface::COMPORT).ok());
    EXPECT_TRUE(svc.reInitPD("PD-1").ok());
    pd->opens = false;
    RetType r = svc.reInitPD("PD-1");
    EXPECT_EQ(r.code, RetCode::ERROR_COMM_INIT);
    EXPECT_EQ(r.msg, "ComPort connection init failed, please check ComPort status");
    EXPECT_EQ(pd->calls, (std::vector<std::string>{"init", "init reboot", "init reboot"}));
}

TEST_F(CommServiceTest, OperatingStatus) {
    CommService svc = make(nullptr);
    ASSERT_TRUE(svc.connectDevice("SN1", "10.0.0.2", DevInterface::LAN).ok());
    auto link = made.back();
    auto status = [&](std::string reply) {
        link->answers = {RetType(RetCode::OK, std::nullopt, Value(std::move(reply)))};
        return svc.getCLCStat("SN1");
    };
    RetType full = status("1,2,3,4,5,6,7,8, 73 ,999,3300,120,396,1800,50,90\r\n");
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(json::dumps(full.data),
              R"({"pdet": {"horizon": [1, 2, 3, 4], "vertical": [5, 6, 7, 8]}, "temperature": )"
              R"(80.84, "power": {"vddPa": {"V": 3300, "I": 120, "P": 396}, )"
              R"("vdd1v8": {"V": 1800, "I": 50, "P": 90}}})");
    EXPECT_EQ(link->calls.back(), "send 'STAT:OPER?\\r\\n' RSP_STRING 0.01");

    for (auto [raw, celsius] : {std::pair{"0", 148.0}, {"100", 56.0}, {"-5", 152.6}}) {
        RetType r = status(std::string("0,0,0,0,0,0,0,0,") + raw + ",0,0,0,0,0,0,0");
        const Value& t = r.data.asDict().at("temperature");
        EXPECT_TRUE(t.isFloat());
        EXPECT_EQ(t.asFloat(), celsius) << raw;
    }
    for (const char* wrong :
         {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"}) {
        RetType r = status(wrong);
        EXPECT_EQ(r.code, RetCode::ERROR_BF_STATE);
        EXPECT_EQ(r.msg, "FW returns the wrong numbers of operating status");
    }
    EXPECT_EQ(logged(log::ERROR).back(), "FW returns the wrong numbers of operating status");
    EXPECT_THROW(status("1,2,3,4,5,6,7,8,x,10,11,12,13,14,15,16"), ValueError);

    link->answers = {RetType(RetCode::ERROR_SEND_CMD_TIMEOUT, "timed out")};
    RetType failed = svc.getCLCStat("SN1");
    EXPECT_EQ(failed.code, RetCode::ERROR_SEND_CMD_TIMEOUT);
    EXPECT_EQ(failed.msg, "timed out");
}

}  // namespace
}  // namespace orv
