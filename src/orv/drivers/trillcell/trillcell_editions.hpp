#pragma once

#include "orv/drivers/trillcell/trillcell.hpp"

// The products of the family. An edition's fields and link time-out are set in the second
// construction phase, after the RF-mode query, as the products' constructors order them.
namespace orv::drivers::trillcell {

// The evaluation board: 2x2 elements at 28 GHz.
class TrillCellEvb : public TrillCell {
public:
    using TrillCell::TrillCell;
    void onConstructed() override;
};

// The 32x32-element module at 29.5 GHz; its tables are not read at initialisation. It
// steers its beam itself and keeps no register read-back.
class TrillCellOrbit : public TrillCell {
public:
    using TrillCell::TrillCell;
    void onConstructed() override;
    void initDevCmd() override;

    // OK without reading: this edition keeps no register read-back.
    RetType getOperatingConfig(const Value& mode) override;
    // The LO frequency in kHz, sent as its integer part.
    RetType setLOFreq(const Value& freq);
    // Every channel of the polarisation at once ("SWITCH_TR_POLAR_CHS"); `channel` is not used.
    RetType switchChannel(const Value& channel, const Value& disable, const Value& polar);
    // Powers one of the 16 power-IC groups on or off.
    RetType setPwrIC(const Value& pwr_ic, const Value& disable);
    // One polarisation per call, in the RF mode the module reports.
    RetType setBeamAngle(const Value& gain_db, const Value& theta, const Value& phi,
                         const Value& polar);
    // The external T/R relay stands for fast parallel mode.
    RetType setFastParallelMode(const Value& toEnable);
    RetType getFastParallelMode();
};

// The slot module: up to four slots of 16x16 elements at 26.5, 28 or 29.5 GHz.
class TrillCellMarl : public TrillCell {
public:
    using TrillCell::TrillCell;
    void onConstructed() override;
    void initDevCmd() override;

    // The mask of a slot list: slot n is bit n - 1; elements naming no slot add nothing and a
    // slot named twice counts once. TypeError for anything but a list.
    std::int64_t convertDictToList(const Value& slots) override;
    // INIT of every slot, then STANDBY for the slots that came up.
    RetType instanceInit(const Value& is_custom_calibration) override;
    // "INIT <mask>": the reply names the requested slots that did not come up.
    RetType initBF(const Value& slots);
    RetType getInitStatus() const;

    // The mode of every slot asked, keyed by the slot's text; `_rf_mode` takes the first.
    RetType getRFMode() override;
    RetType getRFMode(const Value& slots);
    RetType getOperatingConfig(const Value& mode) override;
    // The supported operating frequencies in GHz.
    RetType getFrequencyList() const;
    RetType setLOFreq(const Value& freq);
    // Accepts one of the supported frequencies only; nothing is sent and nothing is kept, so
    // `_freq` stays the constructor's.
    RetType setOperatingFreq(const Value& freq) override;
    // The slots' gain limits; the module is not asked.
    RetType getCaliTable(const Value& slots);
    // The external T/R relay stands for fast parallel mode.
    RetType setFastParallelMode(const Value& toEnable);
    RetType getFastParallelMode();

    // ---- beam steering: one "SETBEAM" per call, for one mode and one polarisation -----------
    RetType setBeamAngle(const Value& gain_att_step, const Value& theta, const Value& phi,
                         const Value& mode, const Value& polar, const Value& slots);
    RetType setFlexibleBeam(const Value& gain_att_step, const Value& theta, const Value& phi,
                            const Value& mode, const Value& polar, const Value& beam_range);
    // `beam_range`: a slot mask, or two (start, end) pairs.
    RetType setBeamBase(const Value& gain_att_step, const Value& theta, const Value& phi,
                        const Value& mode, const Value& polar, const Value& beam_range);

    // ---- attenuation and slot disabling -------------------------------------------------------
    RetType setAmpAttenuation(const Value& mode, const Value& polar, const Value& att_com,
                              const Value& att_ele, const Value& slots);
    // TX takes two steps, RX one.
    RetType setUdAttenuation(const Value& mode, const Value& polar, const Value& ud_att_step,
                             const Value& slots);
    RetType disableSlot(const Value& disable, const Value& mode, const Value& polar,
                        const Value& slots);

    // ---- converter lock and reference clock ---------------------------------------------------
    // The LO lock state (UD_PLO) and the reference source set in the module (UD_REF).
    RetType getUDState(const Value& returnIntState);
    RetType getRefConfig(const Value& returnIntSource);
    RetType setRefConfig(const Value& source);
    // Selects the source; with a timeout, waits until two polls 0.3 s apart read the LO locked.
    RetType setRefSource(const Value& source, const Value& ext_ref_freq, const Value& timeout);

    // Every slot of the module, the default of the slot operations.
    static Value allSlots();

    Value supportedFreq{ValueList{}};
    Value initList{ValueList{}};    // the slots the last slot initialisation reported
    Value rfModeList{ValueList{}};  // per slot, from the last RF-mode query
    Value caliTblL2{Dict{}};
    Value caliTbl{Dict{}};

protected:
    void walkFields(KeptWalk& walk) const override;
    // ERROR_BF_RFMODE for STANDBY, logged; nullopt for TX and RX.
    std::optional<RetType> refuseStandby(const Value& mode) const;
    // A slot module is built whatever its RF-mode query answered; it stays in STANDBY.
    void readModeAtConstruction() override;
};

}  // namespace orv::drivers::trillcell
