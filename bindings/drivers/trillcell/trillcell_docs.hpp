#pragma once

// What help(), an editor and the stubs show for the dual-polarisation modules
// (orvcore.qexdev.DevTrillCell): one text per class and operation, given where trillcell.cpp
// binds it. Gains are in dB, phases and angles in degrees, LO frequencies in kHz.
namespace orv::binding::drivers::trillcell_docs {

// ---- module, classes and enumerations --------------------------------------------------------

inline constexpr const char* kModule =
    R"(The dual-polarisation antenna modules: the driver TrillCell and its editions TrillCellEvb,
TrillCellOrbit and TrillCellMarl.)";

inline constexpr const char* kTrillCell = R"(Driver of a dual-polarisation antenna module.

A beamformer whose four channels each have a horizontal (HORIZON) and a vertical (VERTICAL)
path. Its RF mode is read from the module ("QUERY_TDD") rather than remembered; gains and
phases are set per polarisation with the beamformer's operations. Built with (sn, address,
devtype, connection), by position only; a module that does not report its RF mode is not
built.)";

inline constexpr const char* kTrillCellEvb =
    R"(Driver of the evaluation board: 2x2 elements at 28 GHz, tables read at initialisation.)";

inline constexpr const char* kTrillCellOrbit = R"(Driver of the 32x32-element module at 29.5 GHz.

The module steers its beam itself ("SETBEAM"); the driver adds LO-frequency and power-IC
control, switches all channels of a polarisation at once and uses the external T/R relay as
fast parallel mode. Its tables are not read at initialisation.)";

inline constexpr const char* kTrillCellMarl = R"(Driver of the slot module.

Up to four slots of 16x16 elements at 26.5, 28 or 29.5 GHz, addressed by a list of slot numbers
1 to 4 (sent as a bit mask, slot n being bit n - 1). Initialisation starts the slots and puts
them in STANDBY; no calibration or antenna-kit table is loaded.)";

inline constexpr const char* kStat = R"(Entry of the operating status.

PRODUCT_ID 0, PRODUCT_VER 1, PDET 2, TEMPERATURE 3, POWER 4; str() is the name in lower case,
which keys getOperatingStatus()'s result.)";

inline constexpr const char* kOpType = R"(Target of a beam or slot command: RF mode and path.

TX_HORIZON 0, TX_VERTICAL 1, RX_HORIZON 2, RX_VERTICAL 3.)";

inline constexpr const char* kSlots = R"(Slots of the slot module as bits of a mask.

NO_SET 0, SLOT_1 1, SLOT_2 2, SLOT_3 4, SLOT_4 8, ALL 15.)";

// ---- the family driver ----------------------------------------------------------------------

inline constexpr const char* kInstanceInit =
    R"(Initialise the module: the beamformer's initialisation, then the TX and RX registers.

After a successful beamformer initialisation the TX and RX registers are read into _dev_config
(their results are not judged). The slot module initialises its slots instead: "INIT" of every
slot, then STANDBY for the slots that came up.

Args:
    is_custom_calibration: true to run without calibration and antenna-kit tables.
        Default False.
Returns:
    RetType: the beamformer's initialisation result (see Quarn._instanceInit); on the slot
    module the STANDBY setting's result, or ERROR_INIT_OBJECT when no slot came up or the
    driver is not at ST_COMM.)";

inline constexpr const char* kGetRFMode = R"(Read the RF mode from the module ("QUERY_TDD").

Returns:
    RetType: RetData the CellRFMode member, kept in _rf_mode. A failed query comes back
    unchanged and _rf_mode stays; KeyError for a reply naming no mode the module can hold.)";

inline constexpr const char* kGetICRFMode =
    R"(The IC mode named like an RF mode, else the one the module reports.

Args:
    mode: RF mode member (CellRFMode, RFMode or _ICMode); None, or a name no IC mode has, asks
        the module. Default None.
    slot_bit: slot mask sent with the query (an integer or decimal text); None for none.
        Default None.
Returns:
    _ICMode: the member; the failed query's RetType itself when the module cannot be asked.)";

inline constexpr const char* kGetABValue = R"(The path index a channel command uses.

Args:
    pol: POLARIZATION member.
Returns:
    int: HORIZON 0 (path A), VERTICAL 1 (path B).)";

inline constexpr const char* kConstructDefaultTessel =
    R"(Register the built-in antenna kit "Trill2x2" and select it.

Returns:
    RetType: OK; the kit manager's result when registering (ERROR_BF_TESSEL) or selecting it
    fails.)";

inline constexpr const char* kGetOperatingConfig =
    R"(Read the register configuration of one RF mode into _dev_config.

Args:
    mode: CellRFMode member or value, TX or RX.
Returns:
    RetType: RetData a copy of the mode's entry of _dev_config, per polarisation DISABLE, GAIN,
    COM_STEP and PHASE steps. ERROR_BF_RFMODE for STANDBY; a failed query unchanged;
    ERROR_SEND_CMD when the reply's length does not fit (nothing stored).)";

inline constexpr const char* kGetOperatingStatus =
    R"(Read the module's detectors, temperature and supply rails ("STAT:OPER?").

Returns:
    RetType: RetData {"pdet": {"horizon": [4 readings], "vertical": [4 readings]},
    "temperature": degrees Celsius, "power": {"vddPa": {"V": mV, "I": mA, "P": mW},
    "vdd1v8": {...}}}. A failed query unchanged; ERROR_BF_STATE for a reply without exactly
    16 values.)";

inline constexpr const char* kSetAllGainPhase = R"(Check a uniform gain-and-phase request.

Only the polarisation is checked; no configuration changes and nothing is sent.

Args:
    polar: POLARIZATION member or value.
    common_gain: not used. Default None.
    gain_db: not used. Default None.
    phase_deg: not used. Default None.
    applySetting: not used. Default True.
Returns:
    RetType: OK. ValueError for a polarisation the enumeration refuses.)";

inline constexpr const char* kSetPolarSynthesis =
    R"(Store the polarisation-synthesis phase (vertical minus horizontal).

Stored only; no command carries it to the module.

Args:
    delta_phase: phase difference in degrees, reduced into [0, 360).
Returns:
    RetType: OK.)";

inline constexpr const char* kGetPolarSynthesis = R"(The stored polarisation-synthesis phase.

Returns:
    RetType: RetData the phase in degrees, 0 to below 360 (0 until set).)";

inline constexpr const char* kGetPolarSynthesisName =
    R"(The synthesised polarisation the stored phase selects.

Returns:
    RetType: RetData the POLAR_SYNTHESIS member whose value is the stored phase, or "Unknown".)";

inline constexpr const char* kSwitchChannel =
    R"(Switch a channel off or on in the cached RF mode, per polarisation, and send the chain.

Args:
    channel: channel number from 1; 0 for every channel. Default 0.
    disable: true switches off, false on. Default False.
    polar: POLARIZATION member or value; DUAL switches both paths. Default POLARIZATION.DUAL.
Returns:
    RetType: the chain command's result (ERROR_BF_BEAM when refused). A polarisation the
    enumeration refuses, or STANDBY (no stored configuration), raises.)";

inline constexpr const char* kSetIcComGain =
    R"(Set the common gain of one IC, or of every IC, per polarisation, in the current mode.

The gain becomes a 0.5 dB attenuation step below the top of the board's common range; it is
sent with "COM_CH_IC_CTRL" (one board) or "ALL_COM_CH_CTRL" (board 0) and stored in
_dev_config once the module accepted it. Element gains and phases stay.

Args:
    polar: POLARIZATION member or value; DUAL sets HORIZON, then VERTICAL.
    board: board number from 1; 0 for every board.
    common_gain: common gain in dB, within the board's common range, a multiple of 0.5.
Returns:
    RetType: the module's reply. ERROR_CMD in STANDBY or for a non-zero reply; ERROR_BF_GAIN
    from the range check; ERROR_CMD_PARAM for an invalid board or a polarisation without a
    path; a failed command unchanged.)";

// ---- the 29.5 GHz edition -----------------------------------------------------------------------

inline constexpr const char* kOrbitGetOperatingConfig =
    R"(Answer OK without reading: this edition keeps no register read-back.

Args:
    mode: CellRFMode member or value; not examined.
Returns:
    RetType: OK with no data; nothing is sent.)";

inline constexpr const char* kLOFreq = R"(Set the LO frequency ("PLO_FREQ_CTRL").

Args:
    freq: LO frequency in kHz (int or float, sent as its integer part); the range is not
        checked (the oscillator covers 180 MHz to 6 GHz, 720 MHz to 24 GHz at four times).
Returns:
    RetType: OK when the module replied 0, else ERROR_UD_FREQ.)";

inline constexpr const char* kOrbitSwitchChannel =
    R"(Switch every channel of a polarisation off or on in the cached RF mode.

Args:
    channel: not used; the command covers every channel. Default 0.
    disable: true switches off, false on. Default False.
    polar: POLARIZATION member or value. Default POLARIZATION.DUAL.
Returns:
    RetType: OK when the module replied 0, else ERROR_CMD.)";

inline constexpr const char* kOrbitSetPwrIC = R"(Power one of the 16 power-IC groups off or on.

Args:
    pwr_ic: group number, 1 to 16.
    disable: true powers the group off, false on. Default False.
Returns:
    RetType: the command's result. ERROR_CMD_PARAM for a group outside 1 to 16, nothing sent.)";

inline constexpr const char* kOrbitSetBeamAngle =
    R"(Steer the beam of one polarisation in the RF mode the module reports ("SETBEAM").

The module computes the element settings; phi is sent as (phi + 180) modulo 360.

Args:
    gain_db: gain in dB, sent unchanged. Default 0.
    theta: angle off broadside in degrees. Default 0.
    phi: tilt direction in degrees. Default 0.
    polar: HORIZON or VERTICAL. Default POLARIZATION.DUAL, which is refused.
Returns:
    RetType: OK when the module replied 0. ERROR_BF_BEAM for DUAL or a refused command;
    ERROR_BF_RFMODE in STANDBY; a failed mode query unchanged.)";

inline constexpr const char* kRelayOn =
    R"(Switch the external T/R relay (this edition's fast parallel mode) on or off.

Args:
    toEnable: true to switch on, false to switch off.
Returns:
    RetType: OK without sending when the relay already is in that state; else the "Rel_TR"
    command's result.)";

inline constexpr const char* kRelayState = R"(The state of the external T/R relay.

Returns:
    RetType: RetData true when on; a failed query unchanged.)";

inline constexpr const char* kOrbitSetLOFreq = kLOFreq;
inline constexpr const char* kOrbitSetFastParallelMode = kRelayOn;
inline constexpr const char* kOrbitGetFastParallelMode = kRelayState;

// ---- the slot module --------------------------------------------------------------------------

inline constexpr const char* kMarlConvertDictToList = R"(The bit mask of a slot list.

Args:
    slots: list of slot numbers 1 to 4; others add nothing, a slot named twice counts once.
Returns:
    int: the mask, slot n being bit n - 1. TypeError for anything but a list.)";

inline constexpr const char* kMarlInitBF = R"(Initialise slots ("INIT <mask>").

Args:
    slots: list of slot numbers 1 to 4. Default [1, 2, 3, 4].
Returns:
    RetType: RetData the slots that came up (a warning is logged when some did not).
    ERROR_INIT_OBJECT "all slots init failed" when none did; a failed command unchanged.)";

inline constexpr const char* kMarlGetInitStatus = R"(The slots the last initialisation started.

Returns:
    RetType: RetData a copy of the list of slot numbers (empty before initialisation).)";

inline constexpr const char* kMarlGetFrequencyList =
    R"(The operating frequencies the slot module accepts.

Returns:
    RetType: RetData a copy of the list in GHz, [26.5, 28, 29.5].)";

inline constexpr const char* kMarlGetRFMode = R"(Read the RF mode of every slot asked.

Args:
    slots: list of slot numbers 1 to 4. Default [1, 2, 3, 4].
Returns:
    RetType: RetData {slot text: CellRFMode member}, the first kept in _rf_mode. A failed
    query unchanged.)";

inline constexpr const char* kMarlGetOperatingConfig =
    R"(Answer OK without reading: the slot module keeps no register read-back.

Args:
    mode: CellRFMode member or value; not examined.
Returns:
    RetType: OK with no data; nothing is sent.)";

inline constexpr const char* kMarlSetRFMode = R"(Switch slots to an RF mode ("TDD v,v,<mask>").

Args:
    mode: CellRFMode member or value.
    slots: list of slot numbers 1 to 4. Default [1, 2, 3, 4].
Returns:
    RetType: OK when the module replied 0, else ERROR_BF_RFMODE.)";

inline constexpr const char* kMarlSetOperatingFreq =
    R"(Set the operating frequency, one of getFrequencyList(); nothing is sent.

Args:
    freq: frequency in GHz.
Returns:
    RetType: OK, the frequency kept in _freq. ERROR_FREQ_RANGE for another frequency.)";

inline constexpr const char* kMarlGetCaliTable =
    R"(The slots' gain limits; the module is not asked.

Args:
    slots: list of slot numbers. Default [1, 2, 3, 4].
Returns:
    RetType: RetData a copy of {"theta_max": 60, slot text: {"TX"/"RX": {"HORIZON"/"VERTICAL":
    [-8, 0]}}}, slots of earlier calls included.)";

inline constexpr const char* kMarlSetLOFreq = kLOFreq;
inline constexpr const char* kMarlSetFastParallelMode = kRelayOn;
inline constexpr const char* kMarlGetFastParallelMode = kRelayState;

inline constexpr const char* kMarlSetBeamAngle =
    R"(Steer the beam of some slots for one RF mode and one polarisation ("SETBEAM").

The module computes the element settings; the values are sent unchanged.

Args:
    gain_att_step: gain attenuation in the module's steps. Default 0.
    theta: angle off broadside in degrees. Default 0.
    phi: tilt direction in degrees. Default 0.
    mode: TX or RX. Default CellRFMode.STANDBY, which is refused.
    polar: HORIZON or VERTICAL. Default POLARIZATION.DUAL, which is refused.
    slots: list of slot numbers 1 to 4. Default [1, 2, 3, 4].
Returns:
    RetType: OK when the module replied 0. ERROR_BF_BEAM for DUAL or a refused command;
    ERROR_BF_RFMODE for STANDBY.)";

inline constexpr const char* kMarlSetFlexibleBeam =
    R"(Steer the beam over an element range for one RF mode and one polarisation ("SETBEAM").

As setBeamAngle(), with an element range in place of the slots.

Args:
    gain_att_step, theta, phi, mode, polar: as setBeamAngle(), with the same defaults.
    beam_range: list of two (start, end) index pairs. Default [(0, 0), (15, 15)].
Returns:
    RetType: as setBeamAngle(); ERROR_CMD_PARAM for a range that is not two pairs.)";

inline constexpr const char* kMarlSetBeamBase =
    R"(Send one "SETBEAM" for setBeamAngle() and setFlexibleBeam().

Args:
    gain_att_step: gain attenuation in the module's steps.
    theta: angle off broadside in degrees.
    phi: tilt direction in degrees.
    mode: TX or RX.
    polar: HORIZON or VERTICAL.
    beam_range: a slot mask (int) or two (start, end) index pairs.
Returns:
    RetType: as setBeamAngle().)";

inline constexpr const char* kMarlSetAmpAttenuation =
    R"(Set the amplifier IC's common and element attenuation of some slots ("AMP_IC_CTRL").

Args:
    mode: TX or RX.
    polar: the paths that take the values; the others get 0. Default POLARIZATION.DUAL.
    att_com: common attenuation step, sent unchanged. Default 15.
    att_ele: element attenuation step, sent unchanged. Default 15.
    slots: list of slot numbers 1 to 4. Default [1, 2, 3, 4].
Returns:
    RetType: OK when the command succeeded. ERROR_BF_RFMODE for STANDBY; ERROR_CMD for a
    failed command.)";

inline constexpr const char* kMarlSetUdAttenuation =
    R"(Set the up/down-converter IC's user attenuation of some slots.

Args:
    mode: TX ("TX_USER_ATT") or RX ("RX_USER_ATT").
    polar: POLARIZATION member or value; not sent. Default POLARIZATION.DUAL.
    ud_att_step: two steps for TX, one for RX. Default 15 (RX only).
    slots: list of slot numbers 1 to 4. Default [1, 2, 3, 4].
Returns:
    RetType: OK when the command succeeded. ERROR_BF_RFMODE for STANDBY; ERROR_CMD_PARAM for
    steps that do not fit the mode; ERROR_CMD for a failed command.)";

inline constexpr const char* kMarlDisableSlot =
    R"(Switch the RF of some slots off or back on for one mode and path ("DISable_SLOT").

Args:
    disable: true switches off, false on. Default False.
    mode: TX or RX. Default CellRFMode.STANDBY, which is refused.
    polar: HORIZON or VERTICAL. Default POLARIZATION.DUAL, which is refused.
    slots: list of slot numbers 1 to 4. Default [1, 2, 3, 4].
Returns:
    RetType: OK when the command succeeded. ERROR_BF_RFMODE for STANDBY; ERROR_BF_BEAM for
    DUAL; ERROR_CMD for a failed command.)";

inline constexpr const char* kMarlGetUDState = R"(The lock state of the converter's LO.

Args:
    returnIntState: true for the integer value instead of the member. Default False.
Returns:
    RetType: RetData the UD_PLO member (LOCK or UNLOCK). A failed query unchanged.)";

inline constexpr const char* kMarlGetRefConfig = R"(The reference-clock source set in the module.

Args:
    returnIntSource: true for the integer value instead of the member. Default False.
Returns:
    RetType: RetData the UD_REF member (INTERNAL or EXTERNAL). A failed query unchanged.)";

inline constexpr const char* kMarlSetRefConfig = R"(Send the reference-source selection.

Args:
    source: UD_REF member.
Returns:
    RetType: the "SET_REF_CONFIG" command's result.)";

inline constexpr const char* kMarlSetRefSource =
    R"(Select the reference-clock source; optionally wait until the LO has locked again.

The external reference signal must be connected before EXTERNAL is selected.

Args:
    source: UD_REF member or value, INTERNAL or EXTERNAL.
    ext_ref_freq: external reference frequency in kHz, only logged. Default 100000.0.
    timeout: seconds to wait for two locked readings 0.3 s apart; 0 does not wait.
        Default 0.
Returns:
    RetType: OK when selected (and locked). The selection's failure unchanged;
    ERROR_REF_CHANGE "Reference source changing timeout for <s>s" when the LO did not lock in
    time.)";

}  // namespace orv::binding::drivers::trillcell_docs
