#include "orv/base/enums.hpp"
#include "orv/drivers/quarn/quarn.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/beam_args.hpp"

namespace orv::drivers::quarn {

namespace {

// isinstance(mode, int): members of an integer enumeration are taken by value.
bool isIntegerLike(const Value& v) { return pyops::isInt(v); }

bool isRfModeMember(const Value& v) { return v.isEnum<RFMode>() || v.isEnum<CellRFMode>(); }

// The member of the driver's RF-mode enumeration with the integer's value (of any size);
// ValueError for none, as the enumeration's call would raise.
Value rfModeByValue(const Value& number, bool dual) {
    const EnumType& type = dual ? EnumTraits<CellRFMode>::type() : EnumTraits<RFMode>::type();
    return tables::beam_args::memberOf(type, number);
}

}  // namespace

std::int64_t Quarn::convertDictToList(const Value& /*slots*/) {
    throw AttributeError("'Quarn' object has no attribute '_convertDictToList'");
}

RetType Quarn::setRFMode(const Value& mode, const Value& slots) {
    if (!slots.isNone() && !slots.isList()) {
        throw TypeError("slots must be a list, not " + slots.typeName());
    }
    if (!isIntegerLike(mode) && !isRfModeMember(mode)) {
        // Anything else has no number to report, and must not reach the command line.
        RetType refused(RetCode::ERROR_BF_RFMODE,
                        "[Exception] Invalid RF mode: " + pysem::str(mode));
        logger().error("{}", *refused.msg);
        return refused;
    }
    // Kept whole for the refusal's text; past int64 it is no member either way.
    Value modeNumber = mode.isEnum() ? Value(mode.asEnum().value) : pysem::exactInt(mode);
    try {
        const Value member =
            isIntegerLike(mode) ? rfModeByValue(modeNumber, numPolarization > 1) : mode;
        modeNumber = Value(member.asEnum().value);
        const std::string& name = member.asEnum().name();
        const std::optional<std::int64_t> icMode = EnumTraits<ICMode>::type().valueOf(name);
        if (!icMode) throw ValueError("no IC mode named " + name);
        std::string line = "TDD " + std::to_string(*icMode);
        if (!slots.isNone()) {
            const std::int64_t mask =
                hostReplaces("_convertDictToList")
                    ? pysem::toInt(callHostValue("_convertDictToList", {slots}))
                    : convertDictToList(slots);
            line += "," + std::to_string(*icMode) + "," + std::to_string(mask);
        }
        RetType reply = sendCMD(Value(line), RspType::RSP_INT);
        const std::string prefix = "[" + sn() + "] Set RF mode: " + name;
        if (!reply.ok() || reply.data != Value(0)) {
            const std::string message =
                reply.data.isNone()
                    ? prefix + " to device and return error code: " + enumName(reply.code)
                    : prefix +
                          " to device and return error: " + pysem::percentFormat("%d", reply.data);
            logger().error("{}", message);
            return RetType(RetCode::ERROR_BF_RFMODE, message);
        }
        rfMode = member;
        logger().info("{}", prefix);
        return RetType();
    } catch (const std::exception&) {
        const std::string message = "[Exception] Invalid RF mode: " + pysem::str(modeNumber);
        log::logFailure(logger(), message);
        return RetType(RetCode::ERROR_BF_RFMODE, message);
    }
}

}  // namespace orv::drivers::quarn
