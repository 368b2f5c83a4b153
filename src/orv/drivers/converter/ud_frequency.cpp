// The UD frequency: setting it behind the frequency-equation and harmonic checks, and
// reading it back.
#include "orv/drivers/converter/converter_protocol.hpp"
#include "orv/drivers/converter/freq_numbers.hpp"
#include "orv/drivers/converter/ud_converter.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::converter {

namespace {

// RF = UD - IF (UD above RF) or RF = UD + IF (UD below RF), exactly, on the caller's numbers.
bool equationHolds(const Value& freq_ud, const Value& freq_rf, const Value& freq_if) {
    // Either side of RF is accepted: with RF 28000000 and IF 6000000, a UD of 34000000 passes by
    // subtraction and 22000000 by addition. No tolerance is applied, so 34000001 is refused.
    return freq_rf == subtract(freq_ud, freq_if) || freq_rf == add(freq_ud, freq_if);
}

}  // namespace

RetType UDConverter::setUDFreq(const Value& freq_ud, const Value& freq_rf, const Value& freq_if,
                               const Value& bandwidth, const Value& forceSend) {
    // Stays a default result when forceSend is true, because the equation and harmonic checks are
    // then both skipped.
    RetType harmonic;
    if (!pysem::truthy(forceSend)) {
        if (!equationHolds(freq_ud, freq_rf, freq_if)) {
            RetType refused(RetCode::ERROR_FREQ_EQUATION,
                            std::string("Frequency equation error !"));
            logger().error("{}", *refused.msg);
            return refused;
        }
        // A harmonic does not stop the command; the finding is kept and handed to
        // frequencyStatusResult() once the module has answered.
        harmonic = getHarmonic(freq_ud, freq_if, bandwidth);
    }
    // A host-language replacement of the send step takes precedence and gets all four arguments.
    RetType sent = hostReplaces("_sendUDFreqCmd")
                       ? callHost("_sendUDFreqCmd", {freq_ud, freq_rf, freq_if, forceSend})
                       : sendUDFreqCmd(freq_ud, freq_rf, freq_if, forceSend);
    if (!sent.ok()) return sent;
    // Over USB the exchange's own code is the module's verdict; other links carry the status
    // as the reply's last field.
    const bool overUsb = devInterface() == DevInterface::USB;
    const std::string replyText = overUsb ? enumName(sent.code) : pysem::str(sent.data);
    const Value status =
        overUsb ? Value(static_cast<std::int64_t>(sent.code)) : frequencyStatus(sent.data);
    logger().info("[{}] Set freq to FW: {}", sn(), replyText);
    try {
        // The command has already gone out here, so ERROR_CMD from the handler below does not mean
        // that the frequency is unchanged.
        return frequencyStatusResult(status, std::move(harmonic));
    } catch (const std::exception&) {
        log::logFailure(logger(), "Exception");
        return RetType(RetCode::ERROR_CMD, std::string("exception"));
    }
}

// The code is OK in either case; callers tell a harmonic by the data, true with a warning text or
// false with no message.
RetType UDConverter::getHarmonic(const Value& freq_ud, const Value& freq_if,
                                 const Value& bandwidth) {
    std::optional<Window> window = harmonicWindow(freq_ud, freq_if, bandwidth);
    if (!window) return RetType(RetCode::OK, std::nullopt, Value(false));
    std::string warning = harmonicWarning(freq_ud, freq_if, *window);
    logger().warning("{}", warning);
    return RetType(RetCode::OK, std::move(warning), Value(true));
}

// Only the UD frequency is sent; the unnamed parameters keep the signature in step with the
// arguments setUDFreq() passes.
RetType UDConverter::sendUDFreqCmd(const Value& freq_ud, const Value&, const Value&, const Value&) {
    return invokeEntry("_setLOFreq", Value(loFreqArgument(freq_ud)));
}

RetType UDConverter::getUDFreq() {
    try {
        RetType reply = invokeEntry("_queryFreq");
        if (!reply.ok()) return reply;
        // Only the UD frequency is taken from the reply, so RF and IF are reported as 0. An
        // exception while converting it ends as ERROR_CMD.
        Dict config{{"UDFreq", udFreqOfReply(reply.data)},
                    {"RFFreq", std::int64_t{0}},
                    {"IFFreq", std::int64_t{0}}};
        return RetType(RetCode::OK, std::nullopt, Value(std::move(config)));
    } catch (const std::exception&) {
        log::logFailure(logger(), "Exception");
        return RetType(RetCode::ERROR_CMD, std::string("Exception"));
    }
}

}  // namespace orv::drivers::converter
