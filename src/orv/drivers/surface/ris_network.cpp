/*
 * Reads the controller's network settings into one record and changes them one at a time. A read
 * sends a fixed table of queries and then combines the replies with the address the driver already
 * holds. The setters turn their argument into optional text, where nullopt means malformed, and
 * leave it to sendSetting to refuse or send it. The R&D tool's variant answers without any
 * exchange.
 */
#include <array>
#include <utility>

#include "orv/drivers/surface/ris_controller.hpp"
#include "orv/drivers/surface/ris_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/text_arg.hpp"

namespace orv::drivers::surface {

namespace {

constexpr const char* kRdtoolNetInfo = "Not support for getting network info on RD Tool";

// Record key and the entry that reads it, in the order the record lists them ("ip" is the
// driver's own address, between ip_mode and static_ip).
constexpr std::array<std::pair<const char*, const char*>, 5> kNetQueries{{
    {"mac", "_qMAC"},
    {"ip_mode", "_qIPMode"},
    {"static_ip", "_queryStaticIP"},
    {"subnet_mask", "_qSubnetMsk"},
    {"gateway", "_qGateway"},
}};

// Goes through the reply's whole number to the IPMode member, so callers get the enum rather than
// the controller's text.
Value ipModeOf(const Value& reply) {
    return Value(static_cast<IPMode>(
        pysem::memberValue(EnumTraits<IPMode>::type(), pysem::wholeToInt(reply))));
}

// The integer of an IP mode argument, as int() gives it; text and other kinds are refused.
std::int64_t ipModeArgument(const Value& ip_mode) {
    if (ip_mode.isStr() || ip_mode.isBytes()) {
        throw TypeError("ip_mode must be an IPMode or an integer, not '" + ip_mode.typeName() +
                        "'");
    }
    return pysem::clampedToInt(ip_mode);
}

}  // namespace

// All queries are sent before any reply is judged, so a failure does not keep the later ones from
// being sent. The result is then the first failure in table order, or the full record.
RetType RISController::getNetInfo() {
    std::array<RetType, kNetQueries.size()> replies;
    for (std::size_t i = 0; i < kNetQueries.size(); ++i) {
        replies[i] = invokeEntry(kNetQueries[i].second);
    }
    // Every key is set up front to fix the record's order; the loop below fills in the values.
    // "ip" is not queried and keeps the driver's address.
    Dict record{{Value("mac"), Value()},         {Value("ip_mode"), Value()},
                {Value("ip"), address()},        {Value("static_ip"), Value()},
                {Value("subnet_mask"), Value()}, {Value("gateway"), Value()}};
    for (std::size_t i = 0; i < kNetQueries.size(); ++i) {
        RetType& reply = replies[i];
        if (!reply.ok()) {
            // Names the setting in the failure: a static_ip query failing with "timeout" yields
            // "Get static_ip error: timeout". The reply's code is kept.
            reply.msg = std::string("Get ") + kNetQueries[i].first +
                        " error: " + reply.msg.value_or("None");
            logger().error("{}", *reply.msg);
            return reply;
        }
        record.set(Value(kNetQueries[i].first), reply.data);
    }
    // Done only after every reply was OK, since a failed one has no mode to convert.
    record.set(Value("ip_mode"), ipModeOf(record.at(Value("ip_mode"))));
    return RetType(RetCode::OK, std::nullopt, Value(std::move(record)));
}

RetType RISController::setIPMode(const Value& ip_mode) {
    const std::int64_t mode = ipModeArgument(ip_mode);
    std::optional<std::string> argument;
    // A number that is no IPMode leaves the argument empty, which sendSetting turns into the
    // refusal.
    if (EnumTraits<IPMode>::type().hasValue(mode)) argument = std::to_string(mode);
    return sendSetting("_setIPMode", argument, "Invalid IP mode: " + pysem::repr(ip_mode));
}

RetType RISController::setSubnetMsk(const Value& mask) {
    const std::string& text = requireText(mask, "mask");
    return sendSetting("_setSubnetMsk", dottedQuadArgument(text),
                       "Invalid subnet mask: " + pysem::strRepr(text));
}

RetType RISController::setGateway(const Value& gateway) {
    const std::string& text = requireText(gateway, "gateway");
    return sendSetting("_setGateway", dottedQuadArgument(text),
                       "Invalid gateway: " + pysem::strRepr(text));
}

// Settings change how the controller is reached: only a well-formed value is sent, and a
// refused one sends nothing.
RetType RISController::sendSetting(const char* entry, const std::optional<std::string>& argument,
                                   const std::string& refusal) {
    // The refusal text is built by the caller from the value as given, so the log and the answer
    // show what was passed in.
    if (!argument) {
        logger().error("{}", refusal);
        return RetType(RetCode::ERROR_INVALID_PARAMETER, refusal);
    }
    RetType reply = invokeEntry(entry, Value(*argument));
    // A successful setter carries no data; a failed reply is passed on whole.
    if (reply.ok()) reply.data = Value();
    return reply;
}

// Overrides the query sequence because this tool has no network settings to ask for; the same text
// goes to the log and to the caller.
RetType RISRdtool::getNetInfo() {
    logger().error("{}", kRdtoolNetInfo);
    return RetType(RetCode::ERROR_METHOD_NOT_SUPPORT, std::string(kRdtoolNetInfo));
}

}  // namespace orv::drivers::surface
