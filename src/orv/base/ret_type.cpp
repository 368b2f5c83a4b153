/*
 * Builds, prints, serialises and reloads operation results. RetType's methods hand their fields to
 * the ret_form functions, which work on their arguments and hold no state. A reload runs from
 * parseReload(), which decodes the text and refuses anything but an object, through reloadedCode()
 * and codeNumber(), which settle the code, back to reload(), which assigns what was found.
 */
#include "orv/base/ret_type.hpp"

#include <cmath>

#include "orv/base/ret_reload.hpp"
#include "orv/json/json.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv {

RetType::RetType(RetCode ret, std::optional<std::string> message, Value payload)
    : name(enumName(ret)),
      value(static_cast<std::int64_t>(ret)),
      code(ret),
      msg(std::move(message)),
      data(std::move(payload)) {}

std::string RetType::str() const {
    std::string data_text;
    if (!data.isNone()) data_text = pysem::str(data);
    return ret_form::text("RetType", enumName(code), ok(), msg ? *msg : "None",
                          data.isNone() ? nullptr : &data_text);
}

std::string RetType::toJson() const { return ret_form::json(code, msgValue(), data); }

// parseReload() throws before the first assignment, so a document it refuses leaves the result as
// it was. A message or data that is absent or null keeps its old value, and a message that is no
// string is stored as its text, 5 as "5".
void RetType::reload(std::string_view json_text) {
    ret_form::Reload r = ret_form::parseReload(json_text);
    code = r.code;
    if (r.msg) msg = r.msg->isStr() ? r.msg->asStr() : pysem::str(*r.msg);
    if (r.data) data = std::move(*r.data);
}

RetCode retCodeFromInt(std::int64_t code) {
    // Checked first because the cast itself would accept a number that names no member.
    if (!EnumTraits<RetCode>::type().hasValue(code)) {
        throw ValueError(std::to_string(code) + " is not a valid RetCode");
    }
    return static_cast<RetCode>(code);
}

RetCode retCodeFromInt(const Value& code) {
    return static_cast<RetCode>(pysem::memberValue(EnumTraits<RetCode>::type(), code));
}

namespace {

// The code a reloaded "RetCode" can stand for. Enum lookup by value uses Python equality, so
// 6.0 and True find members too; NaN, infinities, fractions and integers past 64 bits find
// none.
std::optional<std::int64_t> codeNumber(const Value& raw) {
    if (raw.isBigInt()) return std::nullopt;
    if (raw.isInt() || raw.isBool()) return raw.asInt();
    if (!raw.isFloat()) return std::nullopt;
    const double d = raw.asFloat();
    // The bound is 2^63, the first double too large for int64_t, and is tested before the cast,
    // which is undefined out of range. 6.0 passes and gives 6; 6.5 fails the trunc test.
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(d);
}

}  // namespace

namespace ret_form {

std::string text(const std::string& class_name, const std::string& code_name, bool is_ok,
                 const std::string& msg_text, const std::string* data_text) {
    // Data of a failed result is left out of the text: only its code and message show.
    if (is_ok && data_text) return *data_text;
    std::string head = "[" + class_name + "] " + code_name;
    return is_ok ? head : head + ", " + msg_text;
}

std::string json(RetCode code, const Value& msg, const Value& data) {
    Dict obj;
    obj.set("RetCode", static_cast<std::int64_t>(code));
    if (!msg.isNone()) obj.set("RetMsg", msg);
    if (!data.isNone()) obj.set("RetData", data);
    return json::dumps(Value(std::move(obj)));
}

void refuseNonObject(const Value& parsed) {
    // Python: a list, text or number cannot be subscripted with a text key.
    if (parsed.isSequence()) throw TypeError("list indices must be integers or slices, not str");
    if (parsed.isStr()) throw TypeError("string indices must be integers, not 'str'");
    throw TypeError("'" + parsed.typeName() + "' object is not subscriptable");
}

RetCode reloadedCode(const Value& raw_code) {
    const std::optional<std::int64_t> number = codeNumber(raw_code);
    if (!number || !EnumTraits<RetCode>::type().hasValue(*number)) {
        throw ValueError(pysem::repr(raw_code) + " is not a valid RetCode");
    }
    return static_cast<RetCode>(*number);
}

Reload parseReload(std::string_view json_text) {
    Value parsed = json::loads(json_text);
    // asDict() below relies on this check; refuseNonObject() does not return.
    if (!parsed.isDict()) refuseNonObject(parsed);
    Dict& obj = parsed.asDict();
    Reload r{reloadedCode(obj.at("RetCode")), std::nullopt, std::nullopt};
    if (const Value* m = obj.find("RetMsg"); m && !m->isNone()) r.msg = *m;
    // Taken, not copied: the parsed document is dropped here.
    if (Value* d = obj.find("RetData"); d && !d->isNone()) r.data = std::move(*d);
    return r;
}

}  // namespace ret_form

}  // namespace orv
