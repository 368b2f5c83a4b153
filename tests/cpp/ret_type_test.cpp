/*
 * Pins down how a RetType turns into text and JSON, and how reload() refills an existing one.
 * Reloading is checked from both sides: a good document replaces code, message and data, while a
 * rejected one leaves all three as they were. The tests share no state, so their order does not
 * matter.
 */
#include "orv/base/ret_type.hpp"

#include <gtest/gtest.h>

#include "orv/pysem/errors.hpp"

namespace orv {
namespace {

TEST(RetType, TextForms) {
    EXPECT_EQ(RetType().str(), "[RetType] OK");
    // The message of an OK result is left out of its text.
    EXPECT_EQ(RetType(RetCode::OK, "hidden").str(), "[RetType] OK");
    // Data on an OK result replaces the status line. Presence decides, not truth, so 0 still
    // prints.
    EXPECT_EQ(RetType(RetCode::OK, std::nullopt, 0).str(), "0");
    EXPECT_EQ(RetType(RetCode::OK, std::nullopt, "").str(), "");
    EXPECT_EQ(RetType(RetCode::OK, std::nullopt, Value::list({1, "a"})).str(), "[1, 'a']");
    // An error hides its data, and a missing message prints as None.
    EXPECT_EQ(RetType(RetCode::ERROR_SEND_CMD, std::nullopt, 5).str(),
              "[RetType] ERROR_SEND_CMD, None");
    EXPECT_EQ(RetType(RetCode::ERROR_SCAN, "bad").str(), "[RetType] ERROR_SCAN, bad");
}

TEST(RetType, JsonRoundTrip) {
    RetType r(RetCode::ERROR_CMD, "caf\xc3\xa9", Dict{{"a", Value::list({1, 2.5, true})}});
    std::string text = r.toJson();
    EXPECT_EQ(text, R"({"RetCode": 19, "RetMsg": "caf\u00e9", "RetData": {"a": [1, 2.5, true]}})");
    RetType back;
    back.reload(text);
    EXPECT_EQ(back.code, RetCode::ERROR_CMD);
    EXPECT_EQ(back.msg, r.msg);
    EXPECT_EQ(back.data, r.data);
    EXPECT_EQ(back.name, "OK");  // the constructing code is kept
    // Absent message and data are omitted, not written as null.
    EXPECT_EQ(RetType().toJson(), R"({"RetCode": 0})");
}

TEST(RetType, ReloadFailuresChangeNothing) {
    const char* bad[] = {"nope",
                         "[1]",
                         R"({"RetMsg": "x"})",
                         R"({"RetCode": 9999})",
                         R"({"RetCode": "0"})",
                         R"({"RetCode": 1.5})"};
    for (const char* text : bad) {
        RetType r(RetCode::ERROR_SCAN, "m", 1);
        EXPECT_THROW(r.reload(text), Error) << text;
        EXPECT_EQ(r.code, RetCode::ERROR_SCAN);
        EXPECT_EQ(r.msg, "m");
        EXPECT_EQ(r.data, Value(1));
    }
}

TEST(RetType, ReloadKeepsMessageAndDataWhenNull) {
    RetType r(RetCode::OK, "old", 1);
    // A whole float such as 6.0 is accepted as a code, unlike 1.5 above.
    r.reload(R"({"RetCode": 6.0, "RetMsg": null})");
    EXPECT_EQ(r.code, RetCode::ERROR);
    EXPECT_EQ(r.msg, "old");
    EXPECT_EQ(r.data, Value(1));
}

TEST(RetType, DataWithEnumsIsNotJson) {
    EXPECT_THROW(RetType(RetCode::OK, std::nullopt, RetCode::OK).toJson(), TypeError);
}

}  // namespace
}  // namespace orv
