/*
 * Queries the instrument's TC state, reads its configuration into tcConfig and sends it back out
 * one chain at a time. Both queryTCConfig and checkTCConfig start with queryTCEnable and hand a
 * failed reply straight back. The first reads only when the answer is 1, the second sends only
 * when it is 0, through setTCChainConfig. Reading and sending share chainIcMap and icOrder.
 */
#include "orv/base/working_dirs.hpp"
#include "orv/drivers/quarn/quarn.hpp"
#include "orv/drivers/quarn/quarn_protocol.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::quarn {

void Quarn::constructDefaultTC(const Value& perIc) {
    // The check runs before appendDefaultTc, so a non-list leaves tcConfigDefault as it was.
    if (!perIc.isList()) {
        throw TypeError("per_IC_config must be a list, not " + perIc.typeName());
    }
    appendDefaultTc(tcConfigDefault, chainIcMap, perIc);
}

RetType Quarn::queryTCEnable() {
    RetType reply = invokeEntry("_queryTCEnable");
    if (!reply.ok()) {
        logger().error("[{}] Query TC enable failed: {}", sn(), pysem::str(reply.msgValue()));
    } else {
        logger().info("{}", pysem::percentFormat("[" + sn() + "] Query TC enable: %d", reply.data));
    }
    return reply;
}

RetType Quarn::queryTCConfig() {
    RetType enabled = queryTCEnable();
    if (!enabled.ok()) return enabled;
    // Any answer other than 1 skips the read, and the caller gets tcConfig as it already stood.
    if (enabled.data == Value(1)) {
        RetType steps = invokeEntry("_queryTCConfig");
        logger().info("[{}] Query TC config: {}", sn(), pysem::str(steps.data));
        // A reply that is not text leaves as an exception, not as a return code, before tcConfig
        // is passed on for storing.
        if (!steps.data.isStr()) {
            throw AttributeError("'" + steps.data.typeName() + "' object has no attribute 'split'");
        }
        // An instrument without the step query answers nothing at all.
        if (steps.data.asStr().empty()) {
            RetType unsupported(RetCode::ERROR_METHOD_NOT_SUPPORT,
                                "Device not support this command");
            logger().error("{}", *unsupported.msg);
            return unsupported;
        }
        storeTcReply(steps.data.asStr(), tcConfig, chainIcMap, icOrder);
    }
    return RetType(RetCode::OK, std::nullopt, tcConfig);
}

RetType Quarn::checkTCConfig() {
    RetType enabled = queryTCEnable();
    if (!enabled.ok()) return enabled;
    if (enabled.data == Value(0)) {
        // Stops at the first failure: with three chains and chain 1 refused, chain 0 has been sent
        // and chain 2 is not tried.
        for (std::size_t chain = 0; chain < chainIcMap.size(); ++chain) {
            RetType sent = setTCChainConfig(Value(static_cast<std::int64_t>(chain)));
            if (!sent.ok()) return sent;
        }
    }
    return RetType();
}

RetType Quarn::setTCChainConfig(const Value& chainIdx) {
    // Set first, because the log lines and the exception text below read the name back.
    trace_name::set("SetTC");
    try {
        if (numPolarization > 1) return RetType();  // the modules compensate per polarisation
        if (!chainIdx.isInt()) {
            // Thrown inside the try, so the caller sees ERROR_BF_TC and not a TypeError.
            throw TypeError("list indices must be integers or slices, not " + chainIdx.typeName());
        }
        const std::string line = tcChainLine(tcConfig, chainIdx.asInt(), chainIcMap, icOrder);
        logger().debug("{}(): TC config {}", trace_name::get(), line);
        RetType reply = sendCMD(Value(line), RspType::RSP_INT);
        const std::string prefix = "[" + sn() + "] " + trace_name::get() + "(): ";
        // Success needs both an OK code and the data 0; an OK reply carrying 3 still becomes
        // ERROR_BF_TC.
        if (!reply.ok() || reply.data != Value(0)) {
            std::string message = prefix + pysem::str(Value(reply.code)) + ":" +
                                  pysem::percentFormat("%d", reply.data);
            logger().error("{}", message);
            return RetType(RetCode::ERROR_BF_TC, message);
        }
        logger().debug("{}", prefix + pysem::percentFormat("%d", reply.data));
        return reply;
    } catch (const std::exception&) {
        std::string message = trace_name::get() + " exception";
        log::logFailure(logger(), message);
        return RetType(RetCode::ERROR_BF_TC, message);
    }
}

}  // namespace orv::drivers::quarn
