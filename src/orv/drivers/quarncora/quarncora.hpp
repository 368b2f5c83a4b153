#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orv/base/public_records.hpp"
#include "orv/drivers/fastbeam/dual_pol_limits.hpp"
#include "orv/drivers/fastbeam/rapid_steerer.hpp"
#include "orv/drivers/quarncora/quarncora_protocol.hpp"
#include "orv/service/device.hpp"

// The dual-polarisation 8x8 beamformer: two polarisation chains, each with a TX and an RX
// path, an up/down converter (UD) and beamformer ICs (BF), reached with comma-separated text
// commands; fast beam steering through the RapidSteerer mixin.
namespace orv::drivers::quarncora {

// What construction fixes for the driver's life (frequencies in kHz); only the IF window,
// and the LO range derived from it, depend on the instrument's firmware.
struct Limits {
    bool dfuSupport = true;
    bool fpgaSupport = true;
    std::int64_t azMax = kAzMaxDeg;
    std::int64_t elMax = kElMaxDeg;
    double arrayGain = kArrayGainDb;
    double elementPattern = kElementPatternDb;
    Range rf{kRfFreqMinKhz, kRfFreqMaxKhz};
    Range intermediate = kNarrowIfKhz;
    Range lo{kRfFreqMinKhz - kNarrowIfKhz.second, kRfFreqMaxKhz - kNarrowIfKhz.first};
    std::int64_t slot = 0;
};

class QuarnCora : public Device, public fastbeam::RapidSteerer {
public:
    using Device::Device;

    // Every answer of the module is one line ending in CR LF; it echoes no command and
    // writes no prompt or status line.
    ReplyFraming replyFraming() const override { return ReplyFraming::lines(); }
    void initDevCmd() override;
    // The firmware query chooses the IF window; the external-control reading tells whether
    // the instrument is still under external control from an earlier session.
    void onConstructed() override;
    // The link, and the fast-beam tables (with a host's entries).
    void walkKept(KeptWalk& walk) const override;

    const Limits& limits() const { return limits_; }

    // Internal helpers the other operations share.
    static Value dB2Step(const Value& dB, const Value& ic);
    static Value deg2Step(const Value& deg);
    RetType validateNotExternalControl() const;
    // The firmware and FPGA gate of the fast-beam operations: OK, or the base's refusal.
    RetType checkFbsSupport();

    RetType getSysStatus();  // RetData: DUT_SYSTEM_STATE (web mode: {"status": code name})
    // Frequencies in kHz; a value outside the limits answers ERROR_UD_FREQ, nothing sent.
    RetType setLoFreq(const Value& lo_freq);
    RetType getLoFreq();    // RetData: the reply text
    RetType getLoStatus();  // RetData: UD_PLO (web mode: {"status": code name})
    RetType setRFFreq(const Value& rf_freq);
    RetType getRFFreq();  // RetData: the reply text
    // `source` 0 internal, 1 external 10 MHz, 2 external 100 MHz; else ERROR_INVALID_PARAMETER.
    RetType setRefSource(const Value& source);
    RetType getRefSource();  // RetData {"source", "status"}; ERROR_UD_STATE if a query fails
    RetType setRFMode(const Value& rf_mode);  // a CellRFMode, sent as the IC mode
    RetType getRFMode();   // RetData: CellRFMode (web mode: {"mode": name}); ERROR_BF_STATE
    RetType getUdRange();  // RetData {"RF", "IF", "LO"}: (min, max) in kHz; sends nothing
    // One chain's UD gain, 0 to 30 dB in 0.25 dB steps; ERROR_INVALID_PARAMETER, or ERROR
    // when the instrument refuses.
    RetType setUdGain(const Value& polar, const Value& rf_mode, const Value& gain_db);
    // OK always; RetData true (with the warning text) when the IF lies near LO/8..LO.
    RetType checkHarmonic(const Value& lo_freq, const Value& if_freq, const Value& bandwidth);

    // Steering. `angle` holds an AzElAngle or a ThetaPhiAngle record (recordValue()); the
    // total gain (0 to 40 dB) goes to the UD stage up to 30 dB, the rest to the BF stage.
    RetType setBeamAngle(const Value& polar, const Value& rf_mode, const Value& angle,
                         const Value& gain_db);
    // One chain's "SETBEAM"; `gain_db` is the beamformer share only. A None offset sends 0.
    RetType setAzElBeam(const Value& tmode, const Value& azimuth, const Value& elevation,
                        const Value& gain_db, const Value& offset);
    RetType setThetaPhiBeam(const Value& tmode, const Value& theta, const Value& phi,
                            const Value& gain_db, const Value& offset);
    // The chain's direction as an AzElAngle record of magnitudes.
    RetType getBeamAngle(const Value& polar, const Value& rf_mode);
    RetType estimateEIRP(const Value& polar);  // RetData: dBm, in TX mode only

    // Power detector readings of one chain (a _TMode), in dBm; a flagged reading answers
    // WARNING_BF_PDET_*, a failed query ERROR.
    RetType getAntEleEirpList(const Value& tmode);
    RetType getBficPdetList(const Value& tmode);

    // `config` is a BFICConfig record (recordValue()) or a dictionary of the same shape; one
    // "SET_BFIC_CONFIG" per IC, stopping at the first refusal.
    RetType setBficConfig(const Value& config);
    RetType setAllBficEnable(const Value& polar, const Value& rf_mode, const Value& enable);

    // Fast beam steering, behind the firmware and FPGA gate: the entries edited in memory
    // (ids 0-511 phase, 0-63 gain per mode), then written to the pattern memory whole.
    RetType getFastBeamGain(const Value& rf_mode, const Value& beam_id) override;
    RetType getFastBeamPattern(const Value& beam_id) override;
    RetType setFastBeamGain(const Value& rf_mode, const Value& beam_id, const Value& enable,
                            const Value& com_gain, const Value& ele_gain) override;
    RetType setFastBeamPatternThetaPhi(const Value& beam_id, const Value& rf_freq,
                                       const Value& theta, const Value& phi) override;
    RetType setFastBeamPatternAzEl(const Value& beam_id, const Value& rf_freq, const Value& azimuth,
                                   const Value& elevation) override;
    RetType syncFastBeamConfig() override;
    RetType setFastBeamConfig(const Value& data);
    // The uploads' two halves, store lines only (no framing, gate or external-control test).
    RetType syncFastBeamPattern();
    RetType syncFastBeamGain();
    // One phase item of a configuration dictionary, and the gain items of one RF mode.
    RetType setFastBeamPatternItem(const Value& fbs_id, const Value& fbs_cfg);
    RetType setFastBeamGainForMode(const Value& rf_mode, const Value& key, const Value& data);

    Dict extraState() const override;
    void restoreExtraState(const Dict& state) override;

    // A new keeper of the driver's tables, in the driver's web mode.
    std::shared_ptr<fastbeam::LobeTableKeeper> createBeamPatternMgr() override;

protected:
    Device& steeredDevice() override { return *this; }

private:
    // `argument` names the parameter in a TypeError, `what` the frequency in the log line.
    RetType setFrequency(const char* entry, const char* argument, const char* what,
                         const Value& freq, const Range& range);
    RetType getFrequency(const char* entry, const char* what);
    void readExternalControl();
    // A status query's code as the name `codes` gives it (in `name`); a failed query comes
    // back unchanged and an unknown code answers ERROR "Unknown <what> status value: <n>",
    // both with `name` left null.
    RetType readStatus(const char* entry, const EnumType& codes, const char* what,
                       const std::string*& name);
    // Logs `message` at error level and answers it with `code`.
    RetType refusal(RetCode code, const std::string& message) const;
    // Sends one checked "SETBEAM"; `shown_theta`/`shown_phi` are what a failure line reports.
    RetType sendBeam(TMode tmode, double gain_db, std::int64_t theta, std::int64_t phi,
                     const Value& offset, std::int64_t shown_theta, std::int64_t shown_phi);
    // `entry` is the query's table entry; `what` names the reading in the failure message and
    // `status_what` in the warning ("antenna element", "Antenna element").
    RetType readPowerList(const char* entry, const char* what, const char* status_what,
                          const Value& tmode);
    RetType sendBficConfig(const BFICConfig& config);
    // Runs `body` when the firmware and FPGA gate lets the call through.
    RetType gated(const std::function<RetType()>& body);
    RetType sendStoreLines(const char* entry, const std::vector<std::string>& texts);

    Limits limits_;
};

}  // namespace orv::drivers::quarncora
