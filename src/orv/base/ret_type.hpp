#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orv/base/enums.hpp"
#include "orv/pysem/value.hpp"

namespace orv {

// The result of every public operation: a code, an optional message and optional data.
// `name`/`value` record the code the result was constructed with; later assignments and
// reload() leave them alone, as callers of the library expect.
struct RetType {
    std::string name = "OK";
    std::int64_t value = 0;
    RetCode code = RetCode::OK;
    std::optional<std::string> msg;
    Value data;

    RetType() = default;
    explicit RetType(RetCode ret, std::optional<std::string> message = std::nullopt,
                     Value payload = {});

    bool ok() const { return code == RetCode::OK; }
    Value msgValue() const { return msg ? Value(*msg) : Value(); }

    std::string str() const;
    std::string toJson() const;
    void reload(std::string_view json_text);
};

// Maps an integer to its RetCode member; ValueError "N is not a valid RetCode" otherwise.
RetCode retCodeFromInt(std::int64_t code);
// The same for an integer of any size (a reply's status), named whole in the refusal.
RetCode retCodeFromInt(const Value& code);

// The pieces of a result's behaviour shared by the C++ struct and the Python class, which
// holds arbitrary Python objects and so brings its own str() of message and data.
namespace ret_form {

// "[cls] OK" for OK without data, `data_text` for OK with data, "[cls] CODE, msg" otherwise.
std::string text(const std::string& class_name, const std::string& code_name, bool is_ok,
                 const std::string& msg_text, const std::string* data_text);

// json.dumps({"RetCode": int, "RetMsg": msg, "RetData": data}) leaving out None entries.
std::string json(RetCode code, const Value& msg, const Value& data);

// What reload() applies: the code, and message/data when present and not null. Throws the
// decoding, type, key or value error of the host before anything is applied.
struct Reload {
    RetCode code;
    std::optional<Value> msg;
    std::optional<Value> data;
};
Reload parseReload(std::string_view json_text);

}  // namespace ret_form

}  // namespace orv
