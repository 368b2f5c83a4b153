/*
 * Helpers the edition drivers call to build a command's text, send it through the driver's command
 * table and turn the module's answer into a RetType. A number is first checked by numberArg, then
 * rendered as text and passed to invokeEntry; replyFailure judges what comes back. None of the
 * helpers keeps state of its own: the driver passed in supplies the link, the serial number and
 * the logger.
 */
#include "orv/drivers/trillcell/trillcell_edition_ops.hpp"

#include <cmath>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::trillcell::edition {

const Value& numberArg(const Value& value, const char* what) {
    if (!value.isInt() && !value.isFloat()) {
        throw TypeError(std::string(what) + " must be int or float, not " + value.typeName());
    }
    // Only a float can be NaN or infinite, so an int skips this test.
    if (value.isFloat() && !std::isfinite(value.asFloat())) {
        throw ValueError(std::string(what) + " must be a finite number, not " + pysem::repr(value));
    }
    return value;
}

Value fields(std::initializer_list<Value> values) {
    std::string text;
    // The separator depends on whether any text has been collected yet: 3 and 7 give "3,7".
    for (const Value& v : values) text += (text.empty() ? "" : ",") + pysem::str(v);
    return Value(std::move(text));
}

std::optional<RetType> replyFailure(const TrillCell& driver, const RetType& reply,
                                    std::string_view label, const std::string& subject,
                                    RetCode code) {
    // Both conditions are needed: an OK reply with a non-zero number, or with no data at all,
    // still counts as a failure.
    if (reply.ok() && reply.data == Value(std::int64_t{0})) return std::nullopt;
    std::string message = "[" + driver.sn() + "]" + std::string(label) + subject;
    message += reply.data.isNone()
                   ? " to device and return error code: " + enumName(reply.code)
                   : " to device and return error: " + pysem::percentFormat("%d", reply.data);
    driver.logger().error("{}", message);
    return RetType(code, message);
}

RetType setLoFreq(TrillCell& driver, const Value& freq) {
    // The same text goes into the command and into the failure message, so a log line shows what
    // was really sent.
    const std::string kHz = pysem::str(pysem::exactInt(numberArg(freq, "freq")));
    RetType reply = driver.invokeEntry("_setPLOFreq", Value(kHz));
    if (auto failed = replyFailure(driver, reply, " Set LO: ", kHz, RetCode::ERROR_UD_FREQ)) {
        return *failed;
    }
    return RetType();
}

RetType setRelay(TrillCell& driver, const Value& toEnable) {
    const bool enable = pysem::truthy(toEnable);
    RetType state = driver.invokeEntry("_queryExtTR");
    // When the query fails or gives no bool, the relay's state is unknown and the set command is
    // sent regardless.
    if (state.data.isBool() && state.data.asBool() == enable) return RetType();
    return driver.invokeEntry("_setExtTR", Value(std::int64_t{enable ? 1 : 0}));
}

RetType getRelay(TrillCell& driver) { return driver.invokeEntry("_queryExtTR"); }

RetType noOperatingConfig(const Value& /*mode*/) { return RetType(); }

}  // namespace orv::drivers::trillcell::edition
