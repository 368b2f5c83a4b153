/*
 * Reads and switches fast parallel mode through named entry calls. Both methods refuse under
 * custom calibration first and on too old firmware second, before an entry is invoked. The setter
 * then asks the getter and returns early when the state already matches.
 */
#include <fmt/format.h>

#include <optional>
#include <string>

#include "orv/base/version.hpp"
#include "orv/drivers/quarn/quarn.hpp"
#include "orv/pysem/pytext.hpp"

// Fast parallel mode: beams come from the instrument's beam memory, selected over external
// SPI. The instrument holds the state; every call asks or sets it.
namespace orv::drivers::quarn {

RetType Quarn::getFastParallelMode() {
    if (auto refusal = refuseWhenCustomCalibration("getFastParallelMode")) return *refusal;
    if (fwVer() <= VER(kNoBeamMemoryUpTo)) {
        RetType refused = firmwareWithoutBeams();
        logger().error("{}", *refused.msg);
        return refused;
    }
    Value running(true);
    // The mode counts as on only when all three queries answer truthy. The first falsy answer ends
    // the loop and is itself returned as the data; a failed query is returned unchanged.
    for (const char* entry : {"_queryTDBS", "_queryFBS", "_queryExtSPI"}) {
        RetType reply = invokeEntry(entry);
        if (!reply.ok()) return reply;
        running = reply.data;
        if (!pysem::truthy(running)) break;
    }
    logger().info("Current FastParallelMode: {}", pysem::truthy(running) ? "ON" : "OFF");
    return RetType(RetCode::OK, std::nullopt, running);
}

RetType Quarn::setFastParallelMode(const Value& toEnable) {
    if (auto refusal = refuseWhenCustomCalibration("setFastParallelMode")) return *refusal;
    const bool on = pysem::truthy(toEnable);
    if (fwVer() <= VER(kNoBeamMemoryUpTo)) {
        RetType refused = firmwareWithoutBeams();
        logger().error("{}", *refused.msg);
        return refused;
    }
    const RetType current = getFastParallelMode();
    // Only a real bool equal to the request skips the switching; data of another type lets the
    // call go on.
    if (current.data.isBool() && current.data.asBool() == on) return RetType();
    // The first failing switch ends the call; what was switched before stays switched.
    auto step = [&](const char* entry, bool state) -> std::optional<RetType> {
        const std::string label = fmt::format("{}({})", entry, state ? "True" : "False");
        RetType reply = invokeEntry(entry, Value(std::int64_t{state ? 1 : 0}));
        if (!reply.ok())
            return RetType(RetCode::ERROR_BF_BEAM, label + " failed due to network issue");
        // An OK reply can still carry a non-zero status: 3 from the last switch gives
        // "_setExtSPI(True) failed: 3".
        if (reply.data != Value(std::int64_t{0})) {
            return RetType(RetCode::ERROR_BF_BEAM, label + " failed: " + pysem::str(reply.data));
        }
        return std::nullopt;
    };
    // The beam table is loaded before either switch is touched. Turning off takes the two switches
    // in reverse order, external SPI first.
    if (on) {
        RetType loaded = loadBeamPatternTable(Value(false), Value(true));
        if (!loaded.ok()) return loaded;
        if (auto failed = step("_setFastBeamMode", true)) return *failed;
        if (auto failed = step("_setExtSPI", true)) return *failed;
    } else {
        if (auto failed = step("_setExtSPI", false)) return *failed;
        if (auto failed = step("_setFastBeamMode", false)) return *failed;
    }
    logger().info("Turned {} FastParallelMode done", on ? "ON" : "OFF");
    return RetType();
}

}  // namespace orv::drivers::quarn
