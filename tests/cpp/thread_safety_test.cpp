// Threads sharing a link, the communication service and the facade: replies reach the
// thread that sent their command, and tables changed on one thread never break a reader on
// another (the sanitizer build turns a race on a table into a reported fault).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "links/sim_process.hpp"
#include "orv/base/clock.hpp"
#include "orv/base/working_dirs.hpp"
#include "orv/links/serial_connection.hpp"
#include "orv/links/tcp_connection.hpp"
#include "orv/log/log.hpp"
#include "orv/log/log_writer.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/kept_walk.hpp"
#include "orv/service/comm_service.hpp"
#include "orv/service/core_service.hpp"
#include "orv/service/web_comm_port.hpp"
#include "orv/tables/table_files.hpp"
#include "support/log_files.hpp"
#include "support/test_dir.hpp"
#include "support/threads.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;

using testing::onThreads;

TEST(TcpLinkThreads, EveryReplyReachesTheThreadThatSentItsCommand) {
    testing::SimProcess sim("{}", "line", {"--mirror", "--quiet"});
    TcpConnection link(sim.host(), sim.port());
    ASSERT_TRUE(link.initConnection());
    link.setConnTimeout(2);
    constexpr int kCommands = 2000;
    std::atomic<int> wrong{0};
    onThreads(2, [&](int t) {
        for (int i = 0; i < kCommands; ++i) {
            const std::string cmd = fmt::format("T{}-{}", t, i);
            RetType r = link.sendCmd(cmd + "\n", RspType::RSP_STRING);
            if (!r.ok() || r.data != Value("= " + cmd)) ++wrong;
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

// A device that has stopped reading holds the writing thread; a close from another thread ends
// the write and the command, and does not wait for the write's 18 s limit.
TEST(SerialLinkThreads, ACloseEndsAWriteTheDeviceDoesNotTake) {
    const int device = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(device, 0);
    ASSERT_EQ(::grantpt(device), 0);
    ASSERT_EQ(::unlockpt(device), 0);
    ComPortConn link(Value(std::string(::ptsname(device))));
    ASSERT_TRUE(link.initConnection());
    const std::string command(200000, 'x');
    RetType result;
    std::thread sender([&] { result = link.sendCmd(Value(command), RspType::RSP_NONE); });
    int unread = 0;
    for (int i = 0; i < 500 && unread == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::ioctl(device, FIONREAD, &unread);
    }
    EXPECT_GT(unread, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(link.closeConnection());
    sender.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(result.code, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(result.msg, "ComPort exception(" + std::string(kWriteStopped) + ") for: " + command);
    EXPECT_EQ(link.getConnAvailable(), Value(false));
    ::close(device);
}

// A link that may be used from any thread; it only counts.
class CountingLink : public DevConnection {
public:
    std::atomic<int> sends{0};
    bool initConnection() override { return true; }
    Value getConnAvailable() override { return true; }
    void setConnTimeout(const Value&) override {}
    RetType sendCmd(const Value&, RspType, double) override {
        ++sends;
        return RetType();
    }
    bool closeConnection() override { return true; }
};

TEST(CommServiceThreads, LinksReplacedWhileOtherThreadsSendThroughThem) {
    CommService::Seams seams;
    seams.scanners = {};
    seams.links = [](DevInterface) -> LinkMaker {
        return [](const Value&) { return std::make_shared<CountingLink>(); };
    };
    CommService svc(seams);
    ASSERT_TRUE(svc.connectDevice("S1", "10.0.0.2", DevInterface::LAN).ok());
    constexpr int kRounds = 500;
    std::atomic<int> failed{0};
    onThreads(3, [&](int t) {
        for (int i = 0; i < kRounds; ++i) {
            if (t == 0) {
                if (!svc.connectDevice("S1", "10.0.0.2", DevInterface::LAN).ok()) ++failed;
                svc.connectDevice(fmt::format("N{}", i), "10.0.0.3", DevInterface::LAN);
            } else {
                if (!svc.sendDevice("S1", {Value("STAT?\r\n")}).ok()) ++failed;
                if (!svc.getDeviceConn("S1").ok()) ++failed;
            }
        }
    });
    EXPECT_EQ(failed.load(), 0);
}

class QuietDriver : public Device {
public:
    using Device::Device;
    RetType instanceInit(const Value&) override { return RetType(); }
};

// A communication service whose links are made and looked up under a lock of its own.
class SharedComm : public CommPort {
public:
    RetType scanDevices(ScanMode, const Value&) override {
        return RetType(RetCode::OK, std::nullopt, Value::list({"S1,10.0.0.2,8", "S2,10.0.0.3,8"}));
    }
    RetType connectDevice(const Value& sn, const Value&, const Value&) override {
        std::lock_guard lock(mutex_);
        links_[sn.asStr()] = std::make_shared<LocalLink>(std::make_shared<CountingLink>());
        return RetType();
    }
    std::shared_ptr<DeviceLink> getDeviceConn(const Value& sn) override {
        std::lock_guard lock(mutex_);
        return links_.at(sn.asStr());
    }
    Value getDeviceInterface(const Value&) override { return DevInterface::LAN; }
    std::shared_ptr<DeviceLink> initDeviceConn(const Value&) override { return nullptr; }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<DeviceLink>> links_;
};

// A working root of its own and a sink taking the facade's records, for one test's service;
// the process's folders and sink are given back at the end.
class ServiceRoot {
public:
    explicit ServiceRoot(const std::string& name) : root_(fs::temp_directory_path() / name) {
        fs::remove_all(root_);
        log::setSink(std::make_shared<log::MemorySink>());
    }
    ~ServiceRoot() {
        log::setSink(nullptr);
        working_dirs::init(saved_.root, saved_.files, saved_.log);
        fs::remove_all(root_);
    }
    std::string path() const { return root_.string(); }

private:
    const working_dirs::Dirs saved_ = working_dirs::current();
    const fs::path root_;
};

// The facade's hooks with QuietDriver serving device type 8.
ServiceHooks quietDriverHooks() {
    ServiceHooks hooks = defaultServiceHooks();
    auto loader = std::make_shared<NativeDeviceLoader>();
    DevClassInfo info = device_registry::lookup(8);
    loader->add(info.module, info.className,
                [](const DeviceArgs& args) { return Device::create<QuietDriver>(args); });
    hooks.loader = loader;
    return hooks;
}

TEST(CoreServiceThreads, ScansTearDriversDownWhileOtherThreadsBuildAndUseThem) {
    const ServiceRoot root("orv_core_service_threads");
    {
        ServiceHooks hooks = quietDriverHooks();
        auto comm = std::make_shared<SharedComm>();
        hooks.makeLocalComm = [comm] { return comm; };
        CoreService svc(hooks, Value(), Value(), root.path());
        constexpr int kRounds = 300;
        std::atomic<int> failed{0};
        onThreads(3, [&](int t) {
            const Value sn = t == 1 ? "S1" : "S2";
            for (int i = 0; i < kRounds; ++i) {
                if (t == 0) {
                    svc.scanDevices();
                    continue;
                }
                RetType r = svc.initDev(sn);
                // Before the first scan the serial number is not known yet.
                if (!r.ok() && r.code != RetCode::ERROR_SCAN) ++failed;
                if (std::shared_ptr<Device> driver = svc.findDevice(sn)) {
                    std::lock_guard operation(driver->operationLock());
                    if (!driver->invoke("_querySN").ok()) ++failed;
                }
                // The try that a host holding its own lock makes, while scans replace drivers.
                svc.dispatchWithoutWaiting("querySN", {[&] { return sn; },
                                                       [&](const std::shared_ptr<Device>& driver) {
                                                           if (!driver->invoke("_querySN").ok())
                                                               ++failed;
                                                           return true;
                                                       }});
                svc.getScanInfo();
                svc.DeInitDev(sn);
            }
        });
        EXPECT_EQ(failed.load(), 0);
    }
}

// A C++ host's callback that, while it forwards one device's command, reads the other device
// through the service, on two threads at once: the operation locks are let go while the
// host's code runs, so neither waits for the other.
TEST(CoreServiceThreads, WebCallbacksReadingTheOtherDeviceThroughTheServiceFinish) {
    const ServiceRoot root("orv_core_service_cross_reads");
    {
        CoreService* service = nullptr;
        thread_local bool reading = false;
        const auto read = [](Device& driver) {
            return driver.sendCMD(Value("READ"), RspType::RSP_INT);
        };
        const Value callback =
            webCallbackValue([&](const std::string& sn, const Value&, const Value&) {
                if (service && !reading) {
                    reading = true;
                    service->call("read", sn == "S1" ? "S2" : "S1", read);
                    reading = false;
                }
                return RetType(RetCode::OK, std::nullopt, 1);
            });
        CoreService svc(quietDriverHooks(), callback, Value("client-1"), root.path());
        for (const char* sn : {"S1", "S2"}) ASSERT_TRUE(svc.initDev(sn, "10.0.0.2", 8).ok());
        service = &svc;
        constexpr int kRounds = 300;
        std::atomic<int> answered{0};
        std::barrier meet(2);
        onThreads(2, [&](int t) {
            for (int i = 0; i < kRounds; ++i) {
                meet.arrive_and_wait();
                if (svc.call("read", t == 0 ? "S1" : "S2", read).data == Value(1)) ++answered;
            }
        });
        EXPECT_EQ(answered.load(), 2 * kRounds);
        service = nullptr;
    }
}

// Two threads each queueing a command and sending a second on one web-mode device: the host
// gets each thread's two commands as one batch, never another thread's with them, though the
// device's operation lock is let go while the host has a batch.
TEST(CoreServiceThreads, WebBatchesOfTwoThreadsOnOneDeviceStayApart) {
    const ServiceRoot root("orv_core_service_batches");
    {
        std::mutex seenMutex;
        std::vector<Value> seen;
        const Value callback =
            webCallbackValue([&](const std::string&, const Value& payload, const Value&) {
                std::this_thread::yield();
                std::lock_guard lock(seenMutex);
                seen.push_back(payload);
                return RetType();
            });
        CoreService svc(quietDriverHooks(), callback, Value("client-1"), root.path());
        ASSERT_TRUE(svc.initDev("S1", "10.0.0.2", 8).ok());
        seen.clear();
        constexpr int kRounds = 300;
        onThreads(2, [&](int t) {
            for (int i = 0; i < kRounds; ++i) {
                svc.call("pair", "S1", [&](Device& driver) {
                    driver.sendCMD(Value(fmt::format("A{}-{}", t, i)), RspType::RSP_INT, false);
                    return driver.sendCMD(Value(fmt::format("B{}-{}", t, i)), RspType::RSP_INT);
                });
            }
        });
        ASSERT_EQ(seen.size(), 2u * kRounds);
        int apart = 0;
        for (const Value& batch : seen) {
            if (batch.isList() && batch.items().size() == 2 &&
                batch.items()[0].asStr().substr(1) == batch.items()[1].asStr().substr(1))
                ++apart;
        }
        EXPECT_EQ(apart, 2 * kRounds);
    }
}

// The walk a host's garbage collector makes, counting the parts it is offered.
class CountingWalk : public KeptWalk {
public:
    int parts = 0;

protected:
    void hostHandle(const std::shared_ptr<ObjectHandle>&) override {}
    bool hostOwned(const std::shared_ptr<const void>&) override {
        ++parts;
        return false;
    }
    void hostFunction(const std::type_info&, const void*) override {}
};

// A collector's walk of the service on one thread (as a Python thread's allocation may start
// one at any moment) while the others build, use and tear drivers down: it reads only what
// it may read without waiting, and reads it whole.
TEST(CoreServiceThreads, AWalkOfWhatTheServiceKeepsRunsBesideEveryChange) {
    const ServiceRoot root("orv_core_service_walks");
    {
        ServiceHooks hooks = quietDriverHooks();
        auto comm = std::make_shared<SharedComm>();
        hooks.makeLocalComm = [comm] { return comm; };
        CoreService svc(hooks, Value(), Value(), root.path());
        svc.scanDevices();
        std::atomic<int> finished{0};
        std::atomic<int> walks{0};
        onThreads(3, [&](int t) {
            if (t == 0) {
                while (finished < 2) {
                    CountingWalk walk;
                    svc.walkKept(walk);
                    ++walks;
                }
                return;
            }
            // Once the walks have begun: a loaded machine may start the walker last.
            while (walks.load() == 0) std::this_thread::yield();
            const Value sn = t == 1 ? "S1" : "S2";
            for (int i = 0; i < 300; ++i) {
                svc.initDev(sn);
                if (std::shared_ptr<Device> driver = svc.findDevice(sn)) {
                    std::lock_guard operation(driver->operationLock());
                    driver->invoke("_querySN");
                }
                svc.DeInitDev(sn);
            }
            ++finished;
        });
        EXPECT_GT(walks.load(), 0);
        ASSERT_TRUE(svc.initDev("S1").ok());
        CountingWalk idle;
        svc.walkKept(idle);
        EXPECT_GT(idle.parts, 0);  // the driver, held alone between operations
    }
}

// A web host whose callbacks take a while, answering each command with the number of the
// callback that served it; S1's callback runs an operation of S2 from inside, as a host may.
// While every device is busy, each new callback and then the teardown finish, each operation
// is served by one callback, and each device hears "disconnect" once, from the last one.
TEST(CoreServiceThreads, AWebHandOverAndTheTeardownFinishWhileEveryDeviceIsBusy) {
    const ServiceRoot root("orv_core_service_busy_web");
    {
        const std::vector<std::string> sns{"S1", "S2", "S3"};
        std::atomic<int> split{0};
        std::mutex heardMutex;
        std::vector<std::pair<std::string, int>> heard;
        CoreService* service = nullptr;
        // Both commands of one operation; OK with the number that served them when it was one.
        // Once the host heard "disconnect", the device hands it nothing more: a command after
        // that answers ERROR_DISCONNECT.
        const auto pair = [&](Device& driver) {
            const RetType first = driver.sendCMD(Value("FIRST"), RspType::RSP_INT);
            const RetType second = driver.sendCMD(Value("SECOND"), RspType::RSP_INT);
            if (second.ok() && first.data != second.data) ++split;
            return second;
        };
        const auto callback = [&](int number) {
            return webCallbackValue(
                [&, number](const std::string& sn, const Value& payload, const Value&) {
                    if (payload == Value("disconnect")) {
                        std::lock_guard lock(heardMutex);
                        heard.emplace_back(sn, number);
                        return RetType();
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    if (sn == "S1" && payload == Value("FIRST\r\n"))
                        service->call("pair", "S2", pair);
                    return RetType(RetCode::OK, std::nullopt, number);
                });
        };
        CoreService svc(quietDriverHooks(), callback(0), Value("client-1"), root.path());
        service = &svc;
        for (const std::string& sn : sns) ASSERT_TRUE(svc.initDev(sn, "10.0.0.2", 8).ok());
        constexpr int kSwaps = 20;
        std::atomic<bool> done{false};
        onThreads(4, [&](int t) {
            if (t > 0) {
                for (int i = 0; i < 1'000'000 && !done; ++i) svc.call("pair", sns[t - 1], pair);
                return;
            }
            for (int number = 1; number <= kSwaps; ++number) {
                svc.setWebCallback(callback(number));
                for (const std::string& sn : sns) {
                    EXPECT_EQ(svc.call("pair", sn, pair).data, Value(number)) << sn;
                }
            }
            svc.shutdown();
            done = true;
        });
        EXPECT_EQ(split.load(), 0);
        EXPECT_TRUE(svc.devices().empty());
        std::sort(heard.begin(), heard.end());
        EXPECT_EQ(heard, (std::vector<std::pair<std::string, int>>{
                             {"S1", kSwaps}, {"S2", kSwaps}, {"S3", kSwaps}}));
    }
}

// Threads moving a shared service's folders while others read them: every reading finds
// one move's three folders together, and once the moves end the process's folders are the
// service's.
TEST(CoreServiceThreads, FoldersReadWhileOthersMoveThemAreOneMovesWhole) {
    const working_dirs::Dirs saved = working_dirs::current();
    testing::TestDir dir("orv-service-folders-threads-");
    log::setSink(std::make_shared<log::MemorySink>());
    {
        CoreService svc(defaultServiceHooks(), Value(), Value(), dir.path().string());
        const auto move = [&](int t) {
            const std::string name(1, char('a' + t));
            return svc.setRootDirectory((dir.path() / name).string(), "files_" + name,
                                        "log_" + name);
        };
        const std::vector<Value> whole = {svc.getRootDirectory().data, move(0).data, move(1).data};
        constexpr int kWriters = 2, kReaders = 3, kMoves = 300;
        std::atomic<int> moving{kWriters}, torn{0};
        testing::onThreads(kWriters + kReaders, [&](int t) {
            if (t < kWriters) {
                for (int i = 0; i < kMoves; ++i) {
                    if (!move(t).ok()) ++torn;
                }
                --moving;
                return;
            }
            while (moving > 0) {
                const ServiceDirs dirs = svc.dirs();
                const Value read = t % 2 ? svc.getRootDirectory().data
                                         : Value(Dict{{"root_directory", dirs.root},
                                                      {"files_dir", dirs.files},
                                                      {"log_dir", dirs.log}});
                if (std::find(whole.begin(), whole.end(), read) == whole.end()) ++torn;
            }
        });
        EXPECT_EQ(torn.load(), 0);
        const ServiceDirs last = svc.dirs();
        const working_dirs::Dirs process = working_dirs::current();
        EXPECT_EQ(process.root.string(), last.root);
        EXPECT_EQ(process.files.string(), last.files);
        EXPECT_EQ(process.log.string(), last.log);
    }
    log::setSink(nullptr);
    working_dirs::init(saved.root, saved.files, saved.log);
}

// Records read the sink as their thread last saw it: a sink set while other threads write is
// the one their next records reach, and no record is lost or reaches a sink already gone.
// Threads saving one table side by side while another reads it: every reading finds one
// save's whole content, and nothing is left beside the table.
TEST(TableSaveThreads, SavesSideBySideLeaveOneWholeTableAndNothingBeside) {
    testing::TestDir dir("orv-table-save-threads-");
    const fs::path table = dir.path() / "table.json";
    constexpr int kSavers = 3, kSaves = 30;
    std::vector<std::string> contents;
    for (int t = 0; t < kSavers; ++t) contents.emplace_back(std::size_t{1} << 16, char('a' + t));
    tables::files::writeAtomically(table, contents[0]);
    std::atomic<int> saving{kSavers};
    onThreads(kSavers + 1, [&](int t) {
        if (t == kSavers) {
            while (saving > 0) {
                const std::string read = tables::files::readText(table);
                EXPECT_NE(std::find(contents.begin(), contents.end(), read), contents.end());
            }
            return;
        }
        for (int i = 0; i < kSaves; ++i) tables::files::writeAtomically(table, contents[t]);
        --saving;
    });
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

TEST(LogSinkThreads, ASinkSetWhileThreadsWriteTakesTheirNextRecords) {
    constexpr int kWriters = 3;
    constexpr int kRecords = 2000;
    std::vector<std::shared_ptr<log::MemorySink>> sinks;
    for (int i = 0; i < 8; ++i) sinks.push_back(std::make_shared<log::MemorySink>());
    constexpr int kTotal = kWriters * kRecords;
    std::atomic<int> written{0};
    log::setSink(sinks[0]);
    onThreads(kWriters + 1, [&](int t) {
        if (t == kWriters) {  // the next sink each time another part of the records is written
            for (std::size_t i = 1; i < sinks.size(); ++i) {
                const auto part = static_cast<int>(i * kTotal / sinks.size());
                while (written.load() < part) std::this_thread::yield();
                log::setSink(sinks[i]);
            }
            return;
        }
        const log::Logger logger("Comm");
        for (int i = 0; i < kRecords; ++i) {
            logger.write(log::DEBUG, "record");
            written.fetch_add(1);
        }
    });
    const log::Logger logger("Comm");
    logger.write(log::DEBUG, "after");
    log::setSink(nullptr);
    std::size_t total = 0;
    for (const auto& sink : sinks) total += sink->entries().size();
    EXPECT_EQ(total, static_cast<std::size_t>(kTotal) + 1);
    EXPECT_EQ(sinks.back()->entries().back().message, "after");
}

// Operations' records written side by side with Python's own lines, flushes and a rollover:
// each record whole, each thread's in its order, none lost, across rotations.
TEST(LogWriterThreads, RecordsWrittenSideBySideStayWholeAndInOrder) {
    testing::TestDir dir("orv-log-writer-threads-");
    const std::string path = (dir.path() / "orv_core.log").string();
    constexpr int kWriters = 4, kBatches = 400, kBackups = 400;
    log::LogWriter writer(path, {8192, kBackups});
    onThreads(kWriters + 1, [&](int t) {
        if (t == kWriters) {  // Python's handler: its own records, flushes, a rollover
            for (int i = 0; i < 200; ++i) {
                writer.append("python line " + std::to_string(i) + "\n");
                if (i % 50 == 0) writer.flush();
                if (i == 100) writer.rotate();
            }
            return;
        }
        std::string text;
        std::vector<std::size_t> ends;
        for (int b = 0; b < kBatches; ++b) {
            text.clear();
            ends.clear();
            for (int r = 0; r < 3; ++r) {
                text += "thread " + std::to_string(t) + " line " + std::to_string(b * 3 + r) + "\n";
                ends.push_back(text.size());
            }
            writer.writeRecords(text, ends);
        }
    });
    writer.close();
    std::vector<int> next(kWriters + 1, 0);
    const std::regex shape(R"((?:thread (\d)|python) line (\d+))");
    for (const std::string& line : testing::lines(testing::allKept(path, kBackups))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int t = m[1].matched ? std::stoi(m[1]) : kWriters;
        EXPECT_EQ(std::stoi(m[2]), next[t]++) << "writer " << t;
    }
    std::vector<int> expected(kWriters, kBatches * 3);
    expected.push_back(200);
    EXPECT_EQ(next, expected);
}

// Threads handing an operation's lines to a writer while another thread closes it into a
// newer writer of the file, and that one into the next (a service built beside running
// operations): every line reaches the file once, each thread's in its order.
TEST(LogWriterThreads, LinesHandedOnWhileTheirWriterClosesReachTheFileOnce) {
    testing::TestDir dir("orv-log-writer-threads-");
    const std::string path = (dir.path() / "orv_core.log").string();
    constexpr int kThreads = 4, kLines = 3000, kWriters = 20;
    std::vector<std::shared_ptr<log::LogWriter>> chain;
    for (int i = 0; i < kWriters; ++i) {
        chain.push_back(std::make_shared<log::LogWriter>(path, log::RotationLimits{}));
    }
    std::atomic<int> started{0};
    onThreads(kThreads + 1, [&](int t) {
        if (t == kThreads) {  // the constructions, once the operations run
            while (started.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i + 1 < kWriters; ++i) chain[i]->close(chain[i + 1]);
            return;
        }
        ++started;
        for (int i = 0; i < kLines; ++i) {
            const std::string line =
                "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n";
            const std::vector<std::size_t> ends = {line.size()};
            if (i % 2 == 0)
                chain.front()->appendRecords(line, ends);
            else
                chain.front()->writeRecords(line, ends);
        }
        chain.front()->flush();
    });
    chain.back()->close();
    std::vector<int> next(kThreads, 0);
    const std::regex shape(R"(thread (\d) line (\d+))");
    for (const std::string& line : testing::lines(testing::readFile(path))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[t]++) << "thread " << t;
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

}  // namespace
}  // namespace orv
