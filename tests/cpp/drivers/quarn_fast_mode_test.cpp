// Fast parallel mode over the shared fake link: a switching command that never completes is
// told apart from one the instrument refuses.
#include <gtest/gtest.h>

#include "orv/drivers/quarn/quarn_models.hpp"
#include "support/fake_link.hpp"

namespace orv::drivers::quarn {
namespace {

RetType answer(Value v) { return RetType(RetCode::OK, std::nullopt, std::move(v)); }

TEST(QuarnFastMode, SwitchingOffStopsAtTheFirstCommandThatFails) {
    auto link = std::make_shared<orv::testing::FakeLink>();
    link->reply("QUERY_FW_VERSION", answer(Value("1.2.11")));
    link->reply("INIT", answer(Value(std::int64_t{0})));
    // getFastParallelMode() is expected to report true here, so all three switch queries answer
    // true before the device is built.
    for (const char* query : {"QUERY_TDBS_SWITCH", "QUERY_FBS_SWITCH", "QUERY_ExternalSPI?"}) {
        link->reply(query, answer(Value(true)));
    }
    auto d = Device::create<QuarnBrio28A>(DeviceArgs{
        "SN7", Value("127.0.0.1"), static_cast<std::int64_t>(QEXDevType::DEV_QUARN_BRIO_28A),
        std::make_shared<LocalLink>(link), std::nullopt});
    ASSERT_TRUE(d->instanceInit(Value(false)).ok());
    EXPECT_EQ(d->getFastParallelMode().data, Value(true));

    const struct {
        RetType reply;
        std::string message;
    } cases[] = {
        {RetType(RetCode::ERROR_SEND_CMD, "TCP recv timeout"),
         "_setExtSPI(False) failed due to network issue"},
        {answer(Value(std::int64_t{3})), "_setExtSPI(False) failed: 3"},
    };
    for (const auto& c : cases) {
        link->reply("ExternalSPI:EN_", c.reply);
        // One initialised device serves both cases. Clearing the record makes back() below belong
        // to this call and not to initialisation or the previous case.
        link->sent.clear();
        RetType r = d->setFastParallelMode(Value(false));
        EXPECT_EQ(r.code, RetCode::ERROR_BF_BEAM);
        EXPECT_EQ(r.msg, c.message);
        EXPECT_EQ(link->sentTexts().back(), "ExternalSPI:EN_ 0\r\n");  // nothing after it
    }
}

}  // namespace
}  // namespace orv::drivers::quarn
