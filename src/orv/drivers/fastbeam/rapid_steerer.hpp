#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "orv/base/ret_type.hpp"
#include "orv/base/stoppable_mutex.hpp"
#include "orv/drivers/fastbeam/fast_beam_port.hpp"
#include "orv/drivers/fastbeam/fastbeam_commands.hpp"
#include "orv/drivers/fastbeam/lobe_table_keeper.hpp"
#include "orv/pysem/value.hpp"
#include "orv/service/device.hpp"

namespace orv::drivers::fastbeam {

// The controller's operations over any driver's port.

// Reads external control ("ExtCtrl_EN?"): RetData true when the reply's integer (any size)
// is not 0. The flag is left as it is: it holds what this driver last switched.
RetType getFastParallelMode(FastBeamPort& port);
// Switches external control ("ExtCtrl_EN <0|1>,<mode>") and records it once accepted.
RetType setFastParallelMode(FastBeamPort& port, const Value& to_enable, const Value& fbs_mode);
// The write procedure around nothing: the pattern memory ends erased and applied.
RetType eraseFastBeamConfig(FastBeamPort& port);
// The write procedure around the driver's reboot, for drivers without an upload of their own.
RetType rebootFastBeamConfig(FastBeamPort& port);

// Mixin giving a C++ driver fast beam steering: its command set, external control, the
// in-memory tables (created on first use; they are large) and the pattern-memory writes.
// A driver derives from Device and from this class, and names itself in steeredDevice().
class RapidSteerer {
public:
    virtual ~RapidSteerer() = default;

    // The driver's tables, made by createBeamPatternMgr() on first use and kept for good; a
    // failing factory leaves none, and the next access tries again. Threads asking at once
    // get the same tables.
    std::shared_ptr<LobeTableKeeper> beamPatternMgr();
    // The tables if they were made, else null (saving a driver must not make them).
    std::shared_ptr<LobeTableKeeper> existingBeamPatternMgr() const {
        const std::lock_guard held(mgrMutex_);
        return beamPatternMgr_;
    }
    // The field itself, as a host's first use of the manager assigns it.
    void setBeamPatternMgr(std::shared_ptr<LobeTableKeeper> keeper);
    // The tables, for the driver's walk of what it keeps (see KeepsHostObjects): passed over
    // while their factory runs.
    void walkTables(KeptWalk& walk) const;
    bool externalControlEnabled() const { return externalControl_.load(); }

    RetType getFastParallelMode();
    RetType setFastParallelMode(const Value& to_enable,
                                const Value& fbs_mode = Value(FBSMode::FULL_GAIN_PHASE));
    RetType eraseFastBeamConfig();

    // The per-entry operations work on the in-memory tables only (ids, kHz, degrees, dB);
    // syncFastBeamConfig writes them to the instrument.
    virtual RetType getFastBeamGain(const Value& rf_mode, const Value& beam_id) = 0;
    virtual RetType getFastBeamPattern(const Value& beam_id) = 0;
    virtual RetType setFastBeamGain(const Value& rf_mode, const Value& beam_id, const Value& enable,
                                    const Value& com_gain, const Value& ele_gain) = 0;
    virtual RetType setFastBeamPatternThetaPhi(const Value& beam_id, const Value& rf_freq,
                                               const Value& theta, const Value& phi) = 0;
    virtual RetType setFastBeamPatternAzEl(const Value& beam_id, const Value& rf_freq,
                                           const Value& azimuth, const Value& elevation) = 0;
    // The default writes nothing but reboots inside the write procedure; a driver with an
    // upload overrides it and wraps its upload with writePatternMemory().
    virtual RetType syncFastBeamConfig();

protected:
    virtual std::shared_ptr<LobeTableKeeper> createBeamPatternMgr() = 0;
    // The driver object itself.
    virtual Device& steeredDevice() = 0;
    // Runs `body` inside the pattern-memory write procedure.
    RetType writePatternMemory(const std::function<RetType()>& body);
    // A driver restored from its saved state takes back the state it last saw.
    void restoreExternalControl(bool enabled) { externalControl_.store(enabled); }

private:
    // The driver object's own factory: a host subclass's replacement when it has one.
    std::shared_ptr<LobeTableKeeper> ownBeamPatternMgr();

    class DevicePort;
    DevicePort port();

    // Guards beamPatternMgr_ only; held while the factory runs, which may log or (a host
    // driver's factory) ask for the tables itself.
    mutable StoppableRecursiveMutex mgrMutex_;
    std::shared_ptr<LobeTableKeeper> beamPatternMgr_;
    // Read by hosts between operations, written by the operations.
    std::atomic<bool> externalControl_ = false;
};

}  // namespace orv::drivers::fastbeam
