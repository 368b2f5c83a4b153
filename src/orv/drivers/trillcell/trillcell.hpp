#pragma once

#include <string>
#include <vector>

#include "orv/drivers/quarn/quarn.hpp"
#include "orv/pysem/value.hpp"

namespace orv::drivers::trillcell {

// The dual-polarisation module: a beamformer with one IC of four channels, each with a
// horizontal and a vertical path. Its RF mode is read from the instrument, not remembered.
class TrillCell : public quarn::Quarn {
public:
    explicit TrillCell(DeviceArgs args);

    void initDevCmd() override;
    // The firmware query, then the RF-mode query: both need the most derived class.
    void onConstructed() override;
    // The beamformer's initialisation; when it succeeded, the TX and RX registers are read
    // into `_dev_config` (their results are not judged).
    RetType instanceInit(const Value& is_custom_calibration) override;
    Dict extraState() const override;
    void restoreExtraState(const Dict& state) override;

    // ---- RF mode -----------------------------------------------------------------------------
    // Asks the instrument; a successful answer is kept in `_rf_mode`, a failed exchange comes
    // back unchanged. KeyError for a mode with no CellRFMode member (SLEEP).
    RetType getRFMode() override;
    quarn::IcModeResult getICRFMode(const Value& mode) override;
    // The IC mode named like `mode` without traffic; otherwise (no mode, or none named so)
    // "QUERY_TDD" with `slotBit` (an integer or decimal-digit text, else TypeError) as its
    // argument. KeyError for a reply naming no IC mode.
    virtual quarn::IcModeResult getICRFMode(const Value& mode, const Value& slotBit);
    // The channel commands' A/B index of a polarisation: HORIZON 0, VERTICAL 1.
    std::int64_t getABValue(const Value& pol) const;
    // Registers and selects the built-in kit "Trill2x2".
    RetType constructDefaultTessel() override;

    // ---- read-back ---------------------------------------------------------------------------
    // The registers of one RF mode (TX or RX) into `_dev_config`; RetData is a copy of the
    // mode's entry. Nothing is stored unless the whole reply passed.
    virtual RetType getOperatingConfig(const Value& mode);
    // Detector readings, temperature and supply rails of one "STAT:OPER?".
    RetType getOperatingStatus();

    // ---- polarisation synthesis ----------------------------------------------------------------
    // Checks the polarisation only: no register changes and nothing is sent.
    RetType setAllGainPhase(const Value& polar, const Value& common_gain, const Value& gain_db,
                            const Value& phase_deg, const Value& applySetting);
    RetType setPolarSynthesis(const Value& delta_phase);
    RetType getPolarSynthesis();
    RetType getPolarSynthesisName();

    // ---- channel control ------------------------------------------------------------------------
    // Turns the user gains and phases of both polarisations into register steps and sends them
    // chain by chain. Works on copies: `refConfigList` and `_ui_config` are only read.
    RetType setDeviceControl(const Value& mode, const Value& beamID,
                             const Value& refConfigList) override;
    // One channel (counted from 1) or every channel (0) of the current RF mode, per
    // polarisation; the flag is stored as 0 or 1 in both configuration trees.
    virtual RetType switchChannel(const Value& channel, const Value& disable, const Value& polar);
    // The common gain of one board (from 1) or of every board (0), per polarisation; a step is
    // stored only once the module accepted it.
    RetType setIcComGain(const Value& polar, const Value& board, const Value& common_gain);

    Value deltaPolarPhase{std::int64_t{0}};  // V minus H, degrees in [0, 360)

protected:
    void walkFields(KeptWalk& walk) const override;
    // The construction's RF-mode query: a module that does not report its mode is not built.
    virtual void readModeAtConstruction();
    // The class name the device registry gives this driver's type, for the "init" lines.
    std::string editionName() const;
    // The driver object's own `getOperatingConfig`; its result is not judged.
    void readOperatingConfig(const Value& mode);

private:
    // The paths `polar` (a POLARIZATION member or its value) holds, HORIZON first.
    static std::vector<POLARIZATION> polarisationPaths(const Value& polar);
    RetType sendCommonGain(const std::string& entry, const std::string& argument,
                           const Value& board, std::int64_t step);
};

}  // namespace orv::drivers::trillcell
