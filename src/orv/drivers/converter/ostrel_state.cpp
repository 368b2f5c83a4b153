// The box's state string: reading it into the cache, waiting for the PLO to lock, and
// setting switches by sending the whole string back with items changed.
#include <fmt/format.h>

#include "orv/base/clock.hpp"
#include "orv/drivers/converter/box_protocol.hpp"
#include "orv/drivers/converter/ostrel.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::converter {

namespace {

// The PLO gets up to 3 s, re-read every 0.3 s; the sum is kept as a double, so the wait
// ends after the eleventh pause (ten additions stay just below 3.0).
constexpr double kLockPoll = 0.3;
constexpr double kLockWait = 3.0;

// An integer item becomes its UDState member (ValueError for a value no member has), a
// member stays itself; anything else is no member, which fails where it is used.
std::optional<UDState> stateItemOf(const Value& item) {
    if (item.isEnum<UDState>()) return item.as<UDState>();
    if (!pyops::isInt(item)) return std::nullopt;
    const std::int64_t value = pysem::clampedInt(item);
    if (!EnumTraits<UDState>::type().hasValue(value)) {
        throw ValueError(pysem::str(pysem::exactInt(item)) + " is not a valid UDState");
    }
    return static_cast<UDState>(value);
}

UDState requireItem(const std::optional<UDState>& item) {
    if (!item) throw AttributeError("the state item is no UDState member");
    return *item;
}

}  // namespace

RetType Ostrel::stateAtSetUp() { return getUDState(Value(UDState::NO_SET)); }

RetType Ostrel::getUDState(const Value& item, const Value&) { return getUDState(item); }

RetType Ostrel::getUDState(const Value& item) {
    const std::optional<UDState> wanted = stateItemOf(item);
    RetType reply = invokeEntry("_getState");
    if (!reply.ok()) return reply;
    return parseState(box::stateText(reply.data), wanted);
}

RetType Ostrel::checkUDState(const Value& state_str, const Value& item_get) {
    return parseState(box::stateText(state_str), stateItemOf(item_get));
}

RetType Ostrel::parseState(const std::string& first, const std::optional<UDState>& item) {
    if (!box::stateLengthValid(first)) {
        RetType invalid(RetCode::ERROR_UD_STATE, "Invalid state: " + first);
        logger().error("{}", *invalid.msg);
        return invalid;
    }
    double elapsed = 0.0;
    try {
        std::string text = first;
        while (true) {
            box::readStateDigits(text, state_);
            if (box::stateStatus(text) != RetCode::OK) {
                return RetType(RetCode::ERROR_UD_STATE,
                               "Unknown UD state:" + std::string(box::stateDigits(text)) + "(" +
                                   std::string(box::stateStatusText(text)) + ")");
            }
            if (state_.find("PLO_LOCK") && *state_.find("PLO_LOCK") == Value(std::int64_t{1})) {
                return stateResult(item);
            }
            clock().sleep(kLockPoll);
            elapsed += kLockPoll;
            // The re-read's code is not judged: its text is parsed, or fails the parse.
            Value again = invokeEntry("_getState").data;
            if (elapsed >= kLockWait) break;
            text = box::stateText(again);
        }
    } catch (const std::exception&) {
        log::logFailure(logger(), "UD state checking exception");
        return RetType(RetCode::ERROR_UD_STATE, std::string("UD state checking exception"));
    }
    RetType unlocked(RetCode::ERROR_PLO_UNLOCK, fmt::format("PLO unlock for {:.1f}s", elapsed));
    logger().error("{}", *unlocked.msg);
    return unlocked;
}

RetType Ostrel::stateResult(const std::optional<UDState>& item) const {
    if (requireItem(item) == UDState::NO_SET) {
        return RetType(RetCode::OK, std::nullopt, Value(state_));
    }
    const Value* value = state_.find(enumName(*item));
    if (!value) throw KeyError(pysem::strRepr(enumName(*item)), Value(enumName(*item)));
    return RetType(RetCode::OK, std::nullopt, *value);
}

RetType Ostrel::setUDState(const Value& newState, const Value& item) {
    std::optional<Dict> working;
    try {
        const UDState target = requireItem(stateItemOf(item));
        if (target == UDState::NO_SET) {
            if (!newState.isDict()) {
                throw TypeError("a whole state is a dict, not '" + newState.typeName() + "'");
            }
            working = newState.asDict();
        } else {
            working = state_;
            const Value value =
                target == UDState::SOURCE_100M ? Value(box::sourceValue(newState)) : newState;
            working->set(enumName(target), value);
        }
        RetType sent = invokeEntry("_setState", Value(box::stateArgument(*working)));
        return parseState(box::stateText(sent.data), UDState::NO_SET);
    } catch (const std::exception&) {
        log::logFailure(logger(), "SetUDState exception");
        if (working) logger().error("{}", pysem::str(Value(*working)));
        return RetType(RetCode::ERROR_UD_STATE, std::string("SetUDState exception"));
    }
}

}  // namespace orv::drivers::converter
