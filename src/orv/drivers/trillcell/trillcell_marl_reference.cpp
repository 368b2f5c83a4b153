// The slot module's converter: the LO lock state and the reference clock, with the wait for
// the LO to lock after a switch.
#include "orv/drivers/common/ref_change_wait.hpp"
#include "orv/drivers/common/ud_status.hpp"
#include "orv/drivers/trillcell/trillcell_editions.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::trillcell {

namespace {

// The LO state of a "GET_LO_STATUS" reply, in the family's coding: 17 reads UNLOCK.
UD_PLO loState(const Value& reply) {
    // Both getUDState and the polling in setRefSource decode through here, so a state reported to
    // the caller and one that ends the wait follow the same coding.
    return common::memberOf<UD_PLO>(common::convertUDState(reply));
}

std::string textOf(UD_REF source) { return pysem::str(Value(source)); }

}  // namespace

RetType TrillCellMarl::getUDState(const Value& returnIntState) {
    RetType reply = invokeEntry("_getLOStatus");
    if (!reply.ok()) return reply;
    const UD_PLO state = loState(reply.data);
    // Only the data is replaced, so the caller gets the rest of the module's reply as it came.
    reply.data =
        pysem::truthy(returnIntState) ? Value(static_cast<std::int64_t>(state)) : Value(state);
    return reply;
}

RetType TrillCellMarl::getRefConfig(const Value& returnIntSource) {
    RetType reply = invokeEntry("_getRefConfig");
    if (!reply.ok()) return reply;
    // The reply is text, so it is parsed as an integer before being mapped to a source.
    const UD_REF source = common::udRefOf(pysem::wholeParseInt(pysem::str(reply.data)));
    logger().info("Get reference source: {}", textOf(source));
    return RetType(
        RetCode::OK, std::nullopt,
        pysem::truthy(returnIntSource) ? Value(static_cast<std::int64_t>(source)) : Value(source));
}

RetType TrillCellMarl::setRefConfig(const Value& source) {
    // Converted before the command is built, so the number sent is that of a UD_REF member and not
    // the caller's raw value.
    const UD_REF target = common::udRefOf(source);
    return sendCommand(CommandText("SET_REF_CONFIG").arg(static_cast<std::int64_t>(target)),
                       RspType::RSP_INT);
}

RetType TrillCellMarl::setRefSource(const Value& source, const Value& ext_ref_freq,
                                    const Value& timeout) {
    const UD_REF target = common::udRefOf(source);
    if (target == UD_REF::UNLOCK) {
        throw ValueError("UD_REF.UNLOCK is a reading, not a reference source to switch to");
    }
    // Worked out before the switch, so that an exception raised here leaves the reference as it
    // was.
    const double limit = common::refWaitLimit(timeout);
    logger().info("Setting reference source to {}: {}kHz", textOf(target),
                  pysem::str(pysem::wholeToInt(ext_ref_freq)));
    RetType sent = setRefConfig(Value(target));
    // With a limit of 0 the set command's own reply is the result, and the lock state is not
    // looked at. A failed switch also returns here, since there would be no change to wait for.
    if (!sent.ok() || limit == 0) return sent;
    return common::waitForRefChange(logger(), target, limit, [&] {
        RetType poll = invokeEntry("_getLOStatus");
        // A poll that fails counts as not locked yet, so one lost reply does not by itself end the
        // wait with an error.
        return poll.ok() && loState(poll.data) == UD_PLO::LOCK;
    });
}

}  // namespace orv::drivers::trillcell
