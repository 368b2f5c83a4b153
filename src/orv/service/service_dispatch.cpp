/*
 * Runs a named operation on the device registered under a serial number and turns refusals and
 * standard exceptions into a RetType. dispatch finds the device, checks the name, then hands the
 * device to the caller's run function; an empty answer means the operation ran.
 * dispatchWithoutWaiting follows the same path but gives up when the device table is busy. call
 * wraps dispatch for core code and adds the driver's operation lock.
 */
#include <mutex>

#include "orv/log/log_failure.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/core_service.hpp"

namespace orv {

namespace {

constexpr const char* kNoSerialNumber =
    "Invalid parameter: parameters is empty, please input device sn or check this function "
    "exists or not";

// Names with a leading underscore are the drivers' internals (raw sends, __init__,
// __setattr__); a host forwarding operation names must not reach them.
bool isPublicName(std::string_view name) { return !name.empty() && name.front() != '_'; }

}  // namespace

// A keyword argument wins over a positional one even when its value is None. With neither, the
// result is None, which dispatchTarget refuses as a missing serial number.
Value CoreService::callSerialNumber(const Value* keyword_sn, const Value* first_positional) {
    if (keyword_sn) return *keyword_sn;
    return first_positional ? *first_positional : Value();
}

RetType CoreService::refuse(RetCode code, const std::string& message) const {
    logger_.error("{}", message);
    return RetType(code, message);
}

// The truth test comes before the lookup, so None or an empty string gets the message about a
// missing sn, not "Can not find sn".
DispatchTarget CoreService::dispatchTarget(std::string_view name, const Value& sn) const {
    if (!pysem::truthy(sn)) return {nullptr, refuse(RetCode::ERROR_GET_SN, kNoSerialNumber)};
    return targetOf(name, sn, findDevice(sn));
}

// The device is checked before the name, so an unknown sn is reported first. A private name such
// as "_x" gets the same answer as an operation the driver lacks, which does not reveal that it
// exists.
DispatchTarget CoreService::targetOf(std::string_view name, const Value& sn,
                                     std::shared_ptr<Device> device) const {
    if (!device)
        return {nullptr, refuse(RetCode::ERROR_GET_SN, "Can not find sn: " + pysem::str(sn))};
    if (!isPublicName(name)) return {nullptr, operationMissing(name)};
    return {std::move(device), std::nullopt};
}

RetType CoreService::operationMissing(std::string_view name) const {
    return refuse(RetCode::ERROR_METHOD_NOT_FOUND,
                  "Device not support func: '" + std::string(name) + "'");
}

// Called from the catch handlers, while the exception is still current. The returned message
// carries only the operation's name, not the exception's own text.
RetType CoreService::dispatchFailed(std::string_view name) const {
    std::string message = "Exception from calling: " + std::string(name);
    logFailure(message);
    return RetType(RetCode::ERROR, message);
}

std::optional<RetType> CoreService::dispatch(std::string_view name,
                                             const OperationCall& call) const {
    try {
        // The serial number is read inside the try, so an exception from reading it is also
        // answered with ERROR.
        DispatchTarget target = dispatchTarget(name, call.serialNumber());
        if (target.refusal) return target.refusal;
        if (!call.run(target.device)) return operationMissing(name);
        return std::nullopt;
    } catch (const std::exception&) {
        return dispatchFailed(name);
    }
}

CoreService::ImmediateDispatch CoreService::dispatchWithoutWaiting(
    std::string_view name, const OperationCall& call) const {
    try {
        const Value sn = call.serialNumber();
        // A str's truth and equality run no host code, so a try that gives up has done nothing.
        if (!sn.isStr()) return {};
        if (sn.asStr().empty()) return {true, refuse(RetCode::ERROR_GET_SN, kNoSerialNumber)};
        std::unique_lock table(tables_, std::try_to_lock);
        // An empty result, unlike the {true, ...} ones, tells the caller that nothing was decided
        // here; run has not been called yet.
        if (!table.owns_lock()) return {};
        std::shared_ptr<Device> device = deviceOf(sn);
        // The shared_ptr keeps the device alive after the unlock, so the operation itself runs
        // without holding up other users of the tables.
        table.unlock();
        DispatchTarget target = targetOf(name, sn, std::move(device));
        if (target.refusal) return {true, target.refusal};
        if (!call.run(target.device)) return {true, operationMissing(name)};
        return {true, std::nullopt};
    } catch (const std::exception&) {
        return {true, dispatchFailed(name)};
    }
}

RetType CoreService::call(std::string_view name, const Value& sn,
                          const std::function<RetType(Device& driver)>& op) const {
    logDispatch(
        name, [&] { return pysem::repr(Value::tuple({sn})); }, [] { return std::string("{}"); });
    RetType result;
    // The operation is core code: it runs holding the driver's operation lock.
    std::optional<RetType> answer =
        dispatch(name, {[&] { return sn; },
                        [&](const std::shared_ptr<Device>& driver) {
                            const std::lock_guard one_at_a_time(driver->operationLock());
                            result = op(*driver);
                            return true;
                        }});
    // result is filled in by the lambda, so it counts only when dispatch has no answer of its own.
    // If op throws, the ERROR answer is returned instead.
    return answer ? *std::move(answer) : result;
}

}  // namespace orv
