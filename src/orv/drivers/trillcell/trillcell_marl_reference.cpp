// The slot module's converter: the LO lock state and the reference clock, with the wait for
// the LO to lock after a switch.
#include <cmath>

#include "orv/base/clock.hpp"
#include "orv/base/decimal_sum.hpp"
#include "orv/base/errors.hpp"
#include "orv/base/py_ops.hpp"
#include "orv/base/pytext.hpp"
#include "orv/drivers/converter/converter_protocol.hpp"
#include "orv/drivers/converter/ref_config.hpp"
#include "orv/drivers/trillcell/trillcell_editions.hpp"

namespace orv::drivers::trillcell {

namespace {

constexpr double kLockPollSeconds = 0.3;

// The LO state of a "GET_LO_STATUS" reply, in the family's coding: 17 reads UNLOCK.
UD_PLO loState(const Value& reply) {
    return converter::memberOf<UD_PLO>(converter::convertUDState(reply));
}

// The wait's limit: NaN or an infinity would never end it.
double waitLimit(const Value& timeout) {
    if (!timeout.isInt() && !timeout.isFloat()) {
        throw TypeError("timeout must be a number, not '" + timeout.typeName() + "'");
    }
    const double seconds = timeout.isFloat() ? timeout.asFloat() : timeout.asInt();
    if (!std::isfinite(seconds)) {
        throw ValueError("timeout must be a finite number of seconds, not " + py::repr(timeout));
    }
    return seconds;
}

std::string textOf(UD_REF source) { return py::str(Value(source)); }

}  // namespace

RetType TrillCellMarl::getUDState(const Value& returnIntState) {
    RetType reply = invokeEntry("_getLOStatus");
    if (!reply.ok()) return reply;
    const UD_PLO state = loState(reply.data);
    reply.data =
        py::truthy(returnIntState) ? Value(static_cast<std::int64_t>(state)) : Value(state);
    return reply;
}

RetType TrillCellMarl::getRefConfig(const Value& returnIntSource) {
    RetType reply = invokeEntry("_getRefConfig");
    if (!reply.ok()) return reply;
    const UD_REF source = converter::udRefOf(Value(py::parseInt(py::str(reply.data))));
    logger().info("Get reference source: {}", textOf(source));
    return RetType(
        RetCode::OK, std::nullopt,
        py::truthy(returnIntSource) ? Value(static_cast<std::int64_t>(source)) : Value(source));
}

RetType TrillCellMarl::setRefConfig(const Value& source) {
    const UD_REF target = converter::udRefOf(source);
    return sendCommand(CommandText("SET_REF_CONFIG").arg(static_cast<std::int64_t>(target)),
                       RspType::RSP_INT);
}

RetType TrillCellMarl::setRefSource(const Value& source, const Value& ext_ref_freq,
                                    const Value& timeout) {
    const UD_REF target = converter::udRefOf(source);
    if (target == UD_REF::UNLOCK) {
        throw ValueError("UD_REF.UNLOCK is a reading, not a reference source to switch to");
    }
    const double limit = waitLimit(timeout);
    logger().info("Setting reference source to {}: {}kHz", textOf(target), py::toInt(ext_ref_freq));
    RetType sent = setRefConfig(Value(target));
    if (!sent.ok() || limit == 0) return sent;
    // Two polls in a row must read the LO locked. The elapsed time counts the pauses only,
    // summed in decimal as the module's own tools time this wait.
    DecimalSum elapsed;
    bool confirmed = false;
    while (true) {
        RetType poll = invokeEntry("_getLOStatus");
        const bool locked = poll.ok() && loState(poll.data) == UD_PLO::LOCK;
        if (locked && confirmed) {
            logger().info("Reference source changed to {} successfully", textOf(target));
            return RetType();
        }
        confirmed = locked;
        if (elapsed.value() >= limit) break;
        clock().sleep(kLockPollSeconds);
        elapsed.add(kLockPollSeconds);
    }
    return RetType(
        RetCode::ERROR_REF_CHANGE,
        py::percentFormat("Reference source changing timeout for %1.1fs", Value(elapsed.value())));
}

}  // namespace orv::drivers::trillcell
