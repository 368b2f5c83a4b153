// The web-mode service hands out one link per serial number, made with the callback and client
// id it holds at that moment.
#include "orv/service/web_comm_service.hpp"

#include <gtest/gtest.h>

#include "orv/pysem/errors.hpp"

namespace orv {
namespace {

struct Made {
    // The field order matters: the maker fills this by position as sn, id, callback, although its
    // own parameters arrive as sn, callback, id.
    std::string sn, clientId;
    Value callback;
};

TEST(WebCommService, EachInitMakesANewLinkWithTheCurrentCallback) {
    // Shared ownership lets the maker, even if copied, append to the same list the test reads.
    auto made = std::make_shared<std::vector<Made>>();
    auto maker = [made](const std::string& sn, const Value& cb, const std::string& id) {
        made->push_back({sn, id, cb});
        // The size is read after the push, so the suffix is the overall call number: the second
        // SN1 link becomes "SN1#2".
        return Value(sn + "#" + std::to_string(made->size()));  // stands for a link object
    };
    WebCommService svc(Value("callback-1"), "client-7", maker);
    EXPECT_EQ(svc.initDeviceConn("SN1"), Value("SN1#1"));
    EXPECT_EQ(svc.initDeviceConn("SN1"), Value("SN1#2"));
    // A repeated init replaces the stored link instead of keeping the first.
    EXPECT_EQ(svc.storedConn("SN1"), Value("SN1#2"));
    svc.setWebCallback(Value());
    svc.initDeviceConn("SN2");
    ASSERT_EQ(made->size(), 3u);
    EXPECT_EQ((*made)[0].callback, Value("callback-1"));
    EXPECT_EQ((*made)[0].clientId, "client-7");
    // SN2 was the third call, made after the callback was cleared.
    EXPECT_TRUE((*made)[2].callback.isNone());
    EXPECT_TRUE(svc.storedConn("SN3").isNone());
}

TEST(WebCommService, TextIsRequiredForClientIdAndSerialNumber) {
    int calls = 0;
    auto maker = [&](const std::string&, const Value&, const std::string&) {
        ++calls;
        return Value();
    };
    EXPECT_THROW(WebCommService(Value(), Value(), maker), TypeError);
    EXPECT_THROW(WebCommService(Value(), Value(7), maker), TypeError);
    WebCommService svc(Value(), "id", maker);
    EXPECT_THROW(svc.initDeviceConn(Value(1)), TypeError);
    EXPECT_THROW(svc.initDeviceConn(Value()), TypeError);
    // Bad serial numbers must be rejected before the maker runs.
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace orv
