// Threads sharing the fast-beam tables, the beam table manager, the table database front and
// a driver reached through the facade's dispatch. Each object guards itself, so these hold
// in any build; the ThreadSanitizer build (orvcore_tsan_tests) turns a missing lock into a
// reported race.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orv/drivers/fastbeam/lobe_table_keeper.hpp"
#include "orv/drivers/quarncora/quarncora.hpp"
#include "orv/drivers/quarncora/quarncora_fastbeam_protocol.hpp"
#include "orv/json/json.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/core_service.hpp"
#include "orv/tables/beam_manager.hpp"
#include "orv/tables/table_db.hpp"
#include "support/fake_link.hpp"
#include "support/threads.hpp"
#include "tables/cali_fixture.hpp"

namespace orv {
namespace {

using drivers::fastbeam::QuarnCoraFBSPattern;
using drivers::fastbeam::QuarnCoraLobeTableKeeper;
using drivers::fastbeam::QuarnCoraTDBSPattern;

using testing::onThreads;

template <class Entry>
std::shared_ptr<Entry> liveEntry(const RetType& got) {
    return std::dynamic_pointer_cast<Entry>(got.data.asNative<drivers::fastbeam::BasePattern>());
}

// Phase entry 5 is written either by theta/phi, with theta = phi = k and the frequency
// 26000000 + k kHz, or by azimuth/elevation at 27000000 + k kHz: an entry read half-updated
// shows a direction that does not belong to its frequency.
Dict phaseUpdate(int k) {
    if (k % 2 == 0) {
        return Dict{{"freq", 26000000 + k}, {"theta_phi_deg", Value::tuple({k % 40, k % 40})}};
    }
    return Dict{{"freq", 27000000 + k}, {"az_el_deg", Value::tuple({k % 40, 0})}};
}

bool wholePhase(const QuarnCoraFBSPattern::Fields& f) {
    const std::int64_t k = static_cast<std::int64_t>(f.freq.asFloat()) % 1000000;  // 0: default
    if (f.mode == Value(BeamMode::THETA_PHI)) {
        return !f.azEl && f.thetaPhi && f.thetaPhi->first == Value(k % 40) &&
               f.thetaPhi->second == Value(k % 40);
    }
    return !f.thetaPhi && f.azEl && f.azEl->first == Value(k % 40);
}

TEST(FastBeamTableThreads, LiveEntriesStayWholeWhileOthersEditAndWalkTheTables) {
    QuarnCoraLobeTableKeeper keeper;
    // Handed out before the threads start, as a host keeps an entry a getter returned.
    auto phase = liveEntry<QuarnCoraFBSPattern>(keeper.getFBSBeamPattern(Value(5)));
    auto gain = liveEntry<QuarnCoraTDBSPattern>(keeper.getTDBSBeamPattern(Value(RFMode::TX), 5));
    ASSERT_TRUE(phase && gain);
    constexpr int kRounds = 400;
    std::atomic<int> broken{0};
    onThreads(4, [&](int t) {
        for (int i = 0; i < kRounds; ++i) {
            switch (t) {
                case 0:
                    if (!keeper.setFBSBeamPattern(Value(5), phaseUpdate(i)).ok()) ++broken;
                    if (!keeper
                             .setTDBSBeamPattern(Value(RFMode::TX), Value(5),
                                                 Dict{{"enable", i % 2 == 0},
                                                      {"com_gain_db", i % 5},
                                                      {"ele_gain_db", i % 5}})
                             .ok()) {
                        ++broken;
                    }
                    break;
                case 1:  // the entries handed out, read and written directly
                    if (!wholePhase(phase->fields())) ++broken;
                    phase->serialize();
                    gain->setEnable(Value(i % 3 == 0));
                    if (const auto g = gain->fields(); g.comGain != g.eleGain) ++broken;
                    break;
                case 2:  // an upload's walk
                    if (i % 20 == 0) {
                        drivers::quarncora::phaseStoreTexts(keeper, 0);
                        drivers::quarncora::gainStoreTexts(keeper, 0);
                    }
                    if (!wholePhase(
                            liveEntry<QuarnCoraFBSPattern>(keeper.getFBSBeamPattern(Value(5)))
                                ->fields())) {
                        ++broken;
                    }
                    break;
                default:  // entries replaced and tables rebuilt under the readers
                    keeper.deserializeFBS(Value(6), Value(keeper.serializeFBS(Value(5)).data));
                    if (i % 100 == 0) keeper.initializeBeamTable({Value(RFMode::RX)});
                    keeper.getTDBSBeamPattern(Value(RFMode::RX), Value(i % 64));
            }
        }
    });
    EXPECT_EQ(broken.load(), 0);
}

using BeamTableThreads = tables::testing::TableTest;

// Checks that pass every beam and gain, as a device answers them.
tables::BeamChecks passingChecks() {
    tables::BeamChecks checks;
    checks.beam = [](const Value&, const Value& db, const Value& theta, const Value& phi,
                     const Value&) {
        return RetType(RetCode::OK, std::nullopt, Value::tuple({db, theta, phi}));
    };
    checks.icGain = [](const Value&, const Value&, const Value&, const Value&) {
        return RetType();
    };
    return checks;
}

// A one-IC unit's ranges at `freq`, and its table loaded there.
RetType tune(tables::BeamPatternTableManager& manager, int freq) {
    const Value range = Value::list({Value::list({-6.0, 10.0})});
    manager.updateFreq(Value(freq), Value(Dict{{"TX", Value::list({-10, -5})}}),
                       Value::list({range, range}),
                       Value::list({Value::list({3.5}), Value::list({3.5})}));
    return manager.load(Value(freq));
}

RetType steer(tables::BeamPatternTableManager& manager, int beam, int theta) {
    const Value steering(Dict{{"db", -6}, {"theta", theta}, {"phi", 0}});
    return manager.setBeamPattern(Value(RFMode::TX), Value(beam), Value(BeamType::BEAM), steering,
                                  Value(), false);
}

TEST_F(BeamTableThreads, TheDriverReloadsWhileAHostReadsAndEdits) {
    tables::BeamPatternTableManager manager(Value("D1"), Value(7), Value(64), layout(1),
                                            passingChecks());
    ASSERT_TRUE(tune(manager, 28).ok());
    constexpr int kRounds = 60;
    std::atomic<int> failed{0};
    onThreads(3, [&](int t) {
        for (int i = 0; i < kRounds; ++i) {
            if (t == 0) {  // the driver's frequency change
                if (!tune(manager, 28 + i % 2).ok()) ++failed;
            } else if (t == 1) {
                if (!manager.getBeamPattern(Value(RFMode::TX), Value(1 + i % 64)).ok()) ++failed;
                const Value freq = manager.freq();
                if (freq != Value(28) && freq != Value(29)) ++failed;
                if (!manager.beamTable()) ++failed;
            } else if (!steer(manager, 2, i % 30).ok()) {
                ++failed;
            }
        }
    });
    EXPECT_EQ(failed.load(), 0);
}

// A caller reads the share of the table it was handed while the manager edits its own: the
// manager changes the table in place only after every other holder's last read of it.
TEST_F(BeamTableThreads, AShareIsReadWholeWhileTheManagerEditsItsOwn) {
    tables::BeamPatternTableManager manager(Value("D1"), Value(7), Value(64), layout(1),
                                            passingChecks());
    ASSERT_TRUE(tune(manager, 28).ok());
    constexpr int kRounds = 300;
    std::atomic<bool> editing{true};
    std::atomic<int> failed{0};
    onThreads(2, [&](int t) {
        if (t == 1) {
            while (editing) {
                const std::shared_ptr<const Value> share = manager.sharedBeamTable();
                if (json::dumps(*share).empty()) ++failed;
            }
            return;
        }
        for (int i = 0; i < kRounds; ++i) {
            if (!steer(manager, 1 + i % 8, i % 30).ok()) ++failed;
        }
        editing = false;
    });
    EXPECT_EQ(failed.load(), 0);
}

// Answers every request after the others, counting them; its own lock keeps the count.
struct CountingClient : db::TableClient {
    std::mutex mutex;
    int requests = 0;
    Value queryDB(const Value& payload, const Value& command) override {
        std::lock_guard lock(mutex);
        ++requests;
        if (command == Value("getMultiData")) {
            Dict answers;
            for (const Value& name : payload.asDict().keys()) answers.set(name, name);
            return Value(Dict{{"code", 0}, {"data", Value(std::move(answers))}});
        }
        return json::loads(R"({"code": 0, "data": {"v": 1}})");
    }
};

// Copies of one document made and dropped on many threads share its keys: the count of
// their holders must stay exact, so that the last one, whichever thread drops it, frees them.
TEST(SharedKeyThreads, CopiesOfOneDocumentComeAndGoOnEveryThread) {
    std::string doc = "[";
    for (int i = 0; i < 200; ++i) doc += std::string(i ? "," : "") + R"({"db": 1, "deg": 2.5})";
    auto original = std::make_shared<Value>(json::loads(doc + "]"));
    std::vector<std::shared_ptr<Value>> last(4);
    onThreads(4, [&](int t) {
        for (int round = 0; round < 50; ++round) {
            Value copy = *original;
            copy.items()[0].asDict().set("db", round);
            last[static_cast<std::size_t>(t)] = std::make_shared<Value>(std::move(copy));
        }
    });
    original.reset();  // the copies now hold the keys alone
    for (const auto& held : last) {
        EXPECT_EQ(pysem::repr(held->items()[1]), "{'db': 1, 'deg': 2.5}");
    }
}

TEST(TableDbThreads, HeldBackQueriesAreSentInOrderWhateverThreadAddedThem) {
    auto client = std::make_shared<CountingClient>();
    tables::TableDb front(Value("calibration"), Dict{{"sn", "SN1"}, {"frequency", 28}},
                          [&](const Value&) { return client; });
    constexpr int kRounds = 200;
    std::atomic<int> wrong{0};
    onThreads(3, [&](int t) {
        for (int i = 0; i < kRounds; ++i) {
            if (t == 0) {
                front.setFreq(Value(28 + i % 2));
                front.withTemplate(Dict{{"sn", "SN1"}, {"frequency", 28}},
                                   [](tables::TableDb& db) { return db.query(Value("TX")); });
                continue;
            }
            front.query(Value("RX"), Value("GENERAL"), false);
            RetType sent = front.query(Value("RX"));
            // Whoever sends a batch gets its answers in the order they were held back.
            if (sent.data.isList()) {
                const ValueList& names = sent.data.items();
                for (std::size_t n = 0; n < names.size(); ++n) {
                    if (names[n] != Value("query-" + std::to_string(n))) ++wrong;
                }
            } else if (sent.data != Value(1)) {
                ++wrong;
            }
        }
    });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(front.heldBack(), 0u);
}

class DispatchThreads : public tables::testing::TableTest {
protected:
    std::shared_ptr<testing::FakeLink> link = std::make_shared<testing::FakeLink>();

    // A facade holding one fast-beam driver over the fake link, as a restored service does.
    std::unique_ptr<CoreService> serviceWithDriver(
        std::shared_ptr<drivers::quarncora::QuarnCora>& out) {
        link->reply("QUERY_FW_VERSION", RetType(RetCode::OK, std::nullopt, "1.0.0.2"));
        link->reply("GET_FPGA_VER", RetType(RetCode::OK, std::nullopt, "0.2.4.4"));
        link->reply("ExtCtrl_EN?", RetType(RetCode::OK, std::nullopt, "0"));
        out = Device::create<drivers::quarncora::QuarnCora>(
            DeviceArgs{"QC-1", "127.0.0.1", 16, std::make_shared<LocalLink>(link), std::nullopt});
        auto svc = std::make_unique<CoreService>(defaultServiceHooks(), Value(), Value(),
                                                 (dir_ / "service").string());
        ServiceState state = svc->state();
        state.devices = {{Value("QC-1"), out}};
        svc->restore(std::move(state));
        link->sent.clear();
        return svc;
    }
};

// The link records without a lock of its own: only the dispatch's operation lock keeps two
// operations' commands from meeting on it.
TEST_F(DispatchThreads, OperationsOfOneDriverRunOneAtATimeWhileAHostReadsItsTables) {
    std::shared_ptr<drivers::quarncora::QuarnCora> driver;
    auto svc = serviceWithDriver(driver);
    using drivers::quarncora::QuarnCora;
    constexpr int kSyncs = 4, kEdits = 200;
    std::atomic<int> failed{0};
    onThreads(4, [&](int t) {
        auto run = [&](const char* name, auto op) {
            if (!svc->call(name, "QC-1", [&](Device& d) { return op(static_cast<QuarnCora&>(d)); })
                     .ok()) {
                ++failed;
            }
        };
        switch (t) {
            case 0:
                for (int i = 0; i < kSyncs; ++i) {
                    run("syncFastBeamConfig", [](QuarnCora& d) { return d.syncFastBeamConfig(); });
                }
                break;
            case 1:
                for (int i = 0; i < kEdits; ++i) {
                    run("setFastBeamPatternThetaPhi", [&](QuarnCora& d) {
                        return d.setFastBeamPatternThetaPhi(Value(i % 512), Value(28000000.0),
                                                            Value(i % 30), Value(0));
                    });
                    run("getFastParallelMode",
                        [](QuarnCora& d) { return d.getFastParallelMode(); });
                }
                break;
            case 2:  // a host reading the tables between operations, without the dispatch
                for (int i = 0; i < kEdits; ++i) {
                    auto entry = liveEntry<QuarnCoraFBSPattern>(
                        driver->beamPatternMgr()->getFBSBeamPattern(Value(i % 512)));
                    if (!entry || entry->freq() != Value(28000000.0)) ++failed;
                    if (driver->externalControlEnabled()) ++failed;
                }
                break;
            default:  // a nested call: an operation running others of its driver
                for (int i = 0; i < kEdits / 4; ++i) {
                    run("getFastBeamPattern", [&](QuarnCora& d) {
                        svc->call("getFastBeamGain", "QC-1", [](Device& inner) {
                            return static_cast<QuarnCora&>(inner).getFastBeamGain(Value(0),
                                                                                  Value(1));
                        });
                        return d.getFastBeamPattern(Value(i));
                    });
                }
        }
    });
    EXPECT_EQ(failed.load(), 0);
    // Each upload's 324 commands went out together.
    const std::vector<std::string> sent = link->sentTexts();
    int uploads = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].rfind("BEAM_PATTERN_STORE_EN 1", 0) != 0) continue;
        ++uploads;
        ASSERT_LE(i + 324, sent.size());
        EXPECT_EQ(sent[i + 323].rfind("BEAM_PATTERN_APPLY_BFIC", 0), 0u) << i;
        for (std::size_t j = i + 2; j < i + 322; ++j) {
            EXPECT_EQ(sent[j].rfind("BEAM_PATTERN_STORE_", 0), 0u) << sent[j];
        }
    }
    EXPECT_EQ(uploads, kSyncs);
}

}  // namespace
}  // namespace orv
