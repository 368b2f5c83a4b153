#pragma once

#include <memory>

#include "orv/drivers/fastbeam/rapid_steerer.hpp"
#include "orv/drivers/quarncora/quarncora_limits.hpp"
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

    void initDevCmd() override;
    // The firmware query chooses the IF window; the external-control reading tells whether
    // the instrument is still under external control from an earlier session.
    void onConstructed() override;

    const Limits& limits() const { return limits_; }

    // Internal helpers the other operations share.
    static Value dB2Step(const Value& dB, const Value& ic);
    static Value deg2Step(const Value& deg);
    RetType validateNotExternalControl() const;
    // The firmware and FPGA gate of the fast-beam operations: OK, or the base's refusal.
    RetType checkFbsSupport();

    RetType getSysStatus();
    RetType setLoFreq(const Value& lo_freq);
    RetType getLoFreq();
    RetType getLoStatus();
    RetType setRFFreq(const Value& rf_freq);
    RetType getRFFreq();
    RetType setRefSource(const Value& source);
    RetType getRefSource();
    RetType setRFMode(const Value& rf_mode);
    RetType getRFMode();
    RetType getUdRange();
    RetType setUdGain(const Value& polar, const Value& rf_mode, const Value& gain_db);
    RetType checkHarmonic(const Value& lo_freq, const Value& if_freq, const Value& bandwidth);

    // The fast-beam table editing and upload belong to the fast-beam operations of this
    // driver; until they are built these answer ERROR_METHOD_NOT_SUPPORT behind the gate.
    RetType getFastBeamGain(const Value& rf_mode, const Value& beam_id) override;
    RetType getFastBeamPattern(const Value& beam_id) override;
    RetType setFastBeamGain(const Value& rf_mode, const Value& beam_id, const Value& enable,
                            const Value& com_gain, const Value& ele_gain) override;
    RetType setFastBeamPatternThetaPhi(const Value& beam_id, const Value& rf_freq,
                                       const Value& theta, const Value& phi) override;
    RetType setFastBeamPatternAzEl(const Value& beam_id, const Value& rf_freq, const Value& azimuth,
                                   const Value& elevation) override;

    Dict extraState() const override;
    void restoreExtraState(const Dict& state) override;

protected:
    std::shared_ptr<fastbeam::LobeTableKeeper> createBeamPatternMgr() override;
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

    Limits limits_;
};

}  // namespace orv::drivers::quarncora
