/*
 * Implements fast beam steering twice over: free functions work on any FastBeamPort, and the
 * RapidSteerer methods call them through a port wrapped around their own device. Operations that
 * change the pattern memory run inside withPatternMemoryWrite, which opens, erases, closes and
 * applies around them. The in-memory tables are separate from that path: they are made on first
 * use and shared under mgrMutex_, while the external-control flag is atomic and needs no lock.
 */
#include "orv/drivers/fastbeam/rapid_steerer.hpp"

#include "orv/drivers/fastbeam/pattern_write.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/kept_walk.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::fastbeam {

RetType getFastParallelMode(FastBeamPort& port) {
    RetType reply = port.callEntry("_getExtCtrl", Value(), std::nullopt);
    if (!reply.ok()) return reply;
    return RetType(RetCode::OK, std::nullopt, pysem::truthy(pysem::wholeToInt(reply.data)));
}

RetType setFastParallelMode(FastBeamPort& port, const Value& to_enable, const Value& fbs_mode) {
    // Both arguments are converted before anything is sent, so a conversion that throws leaves the
    // instrument and the flag unchanged. A true to_enable with mode 2 gives the text "1,2".
    const bool enable = pysem::truthy(to_enable);
    const std::string text =
        std::string(enable ? "1" : "0") + "," + std::to_string(pysem::toInt(fbs_mode));
    RetType reply = port.callEntry("_setExtCtrl", Value(text), std::nullopt);
    if (!reply.ok()) return reply;
    // Reached only after an OK reply, so a refused switch keeps the flag's previous value.
    port.recordExternalControl(enable);
    return RetType();
}

RetType eraseFastBeamConfig(FastBeamPort& port) {
    // The empty body reports OK, so the result is the first failure among open, erase, close and
    // apply, or OK.
    return withPatternMemoryWrite<RetType>(port, [] { return RetType(); });
}

RetType rebootFastBeamConfig(FastBeamPort& port) {
    // The reboot runs while storing is still open; close and apply are sent after it returns, even
    // when it failed.
    return withPatternMemoryWrite<RetType>(port, [&] { return port.reboot(); });
}

// Holds references only, so a port must not outlive the steerer and its device; the operations
// below each make one as a local for a single call.
class RapidSteerer::DevicePort : public FastBeamPort {
public:
    DevicePort(Device& device, std::atomic<bool>& external_control)
        : device_(device), externalControl_(external_control) {}
    RetType callEntry(std::string_view name, const Value& arg,
                      std::optional<double> user_delay) override {
        return device_.invokeEntry(name, arg, user_delay);
    }
    RetType reboot() override { return device_.reboot(); }
    void recordExternalControl(bool enabled) override { externalControl_.store(enabled); }

private:
    Device& device_;
    std::atomic<bool>& externalControl_;
};

RapidSteerer::DevicePort RapidSteerer::port() {
    return DevicePort(steeredDevice(), externalControl_);
}

// Made without the lock (a Python subclass's maker is the application's code); the first one
// kept wins, and the one a thread made in vain goes after the lock.
std::shared_ptr<LobeTableKeeper> RapidSteerer::beamPatternMgr() {
    {
        const std::lock_guard held(mgrMutex_);
        if (beamPatternMgr_) return beamPatternMgr_;
    }
    // Declared before the second lock guard, so it is destroyed after the unlock; a spare table
    // set is then never torn down while other threads wait for the lock.
    std::shared_ptr<LobeTableKeeper> made = ownBeamPatternMgr();
    const std::lock_guard held(mgrMutex_);
    if (!beamPatternMgr_) beamPatternMgr_.swap(made);
    return beamPatternMgr_;
}

void RapidSteerer::walkTables(KeptWalk& walk) const {
    // Only tries the lock, so a walk does not block on another thread that holds it; the tables
    // are then left out of that walk.
    std::unique_lock held(mgrMutex_, std::try_to_lock);
    if (held) walk.part(beamPatternMgr_);
}

void RapidSteerer::setBeamPatternMgr(std::shared_ptr<LobeTableKeeper> keeper) {
    const std::lock_guard held(mgrMutex_);
    // The swap moves the previous tables into the parameter, which is destroyed after the guard,
    // so their release happens outside the lock.
    beamPatternMgr_.swap(keeper);
}

std::shared_ptr<LobeTableKeeper> RapidSteerer::ownBeamPatternMgr() {
    Device& device = steeredDevice();
    if (!device.hostReplaces("_create_beam_pattern_mgr")) return createBeamPatternMgr();
    const Value made = device.callHostValue("_create_beam_pattern_mgr");
    auto keeper = made.asNative<LobeTableKeeper>();
    if (!keeper) {
        throw TypeError("_create_beam_pattern_mgr must return a LobeTableKeeper, not " +
                        made.typeName());
    }
    return keeper;
}

RetType RapidSteerer::getFastParallelMode() {
    DevicePort p = port();
    // The namespace qualifier is needed: inside the class the plain name finds this member and
    // hides the free function.
    return fastbeam::getFastParallelMode(p);
}

RetType RapidSteerer::setFastParallelMode(const Value& to_enable, const Value& fbs_mode) {
    DevicePort p = port();
    return fastbeam::setFastParallelMode(p, to_enable, fbs_mode);
}

RetType RapidSteerer::eraseFastBeamConfig() {
    DevicePort p = port();
    return fastbeam::eraseFastBeamConfig(p);
}

RetType RapidSteerer::syncFastBeamConfig() {
    DevicePort p = port();
    return rebootFastBeamConfig(p);
}

// The body is skipped when the open or the erase fails; close and apply are still attempted.
RetType RapidSteerer::writePatternMemory(const std::function<RetType()>& body) {
    DevicePort p = port();
    return withPatternMemoryWrite<RetType>(p, body);
}

}  // namespace orv::drivers::fastbeam
