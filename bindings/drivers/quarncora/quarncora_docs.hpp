/*
 * Holds the help texts that the driver binding passes to pybind11 along with the class, its public
 * operations and two of its properties. Nothing ties the wording to the code: defaults, ranges and
 * error messages are repeated here by hand, so a change in the binding or the core needs the
 * matching edit here. The constants are inline, which lets several source files include the header
 * without duplicate definitions. The raw strings carry the delimiter doc because some messages
 * contain a closing parenthesis followed by a quote, which would end an undelimited raw string
 * early.
 */
#pragma once

// What help() shows for orvcore.qexdev.DevQuarnCora: the dual-polarisation beamformer's driver.
namespace orv::binding::docs::quarncora {

// The kHz rule holds for the frequency arguments, but the dictionary for setFastBeamConfig takes
// MHz: 28 GHz is 28000000 in the one and 28000 in the other. The positional-only rule belongs to
// the constructor that the binding makes with positionalInit.
inline constexpr const char* quarnCora = R"doc(Driver of the dual-polarisation 8x8 beamformer.

Two polarisation chains (POL_1, POL_2), each with a TX and an RX path, an up/down converter
(UD, 0.25 dB steps) and beamformer ICs (BF, 0.5 dB steps). Frequencies are integers in kHz,
angles in degrees, gains in dB. Fast beam steering comes from RapidSteerer. Applications reach
it through the service facade with the serial number first.

Args:
    sn, address, devtype, connection: The facade's values, by position only; a keyword is
        refused.

Raises:
    TypeError: A keyword argument.)doc";

// ---- State and frequencies ---------------------------------------------------------------

inline constexpr const char* getSysStatus =
    R"doc(Reads the instrument's overall system state ("GET_SYS_STATUS").

Returns:
    RetType: RetData is DUT_SYSTEM_STATE.NORMAL or SYS_ERROR; in web mode
    {"status": "SYS_NORMAL" | "SYS_ERROR"}. A failed query comes back unchanged; an unknown
    code gives ERROR "Unknown system status value: <n>".

Raises:
    ValueError: The reply is not an integer.)doc";

// The limits follow from LO = RF - IF. With RF at 26000000~29000000, an IF window of
// 5000000~8000000 gives 26000000 - 8000000 = 18000000 at the bottom and 29000000 - 5000000 =
// 24000000 at the top. The wider range matches an IF window of 4000000~10000000. The default has
// to agree with the py::arg value in the binding.
inline constexpr const char* setLoFreq = R"doc(Sets the LO frequency ("SET_LO_FREQ").

Args:
    lo_freq: LO frequency in kHz, an integer (a fraction is cut). Default 21000000. Range: the
        RF range minus the IF window, 18000000~24000000 kHz (16000000~25000000 on firmware
        above 1.0.0), both ends included.

Returns:
    RetType: The command's result. ERROR_UD_FREQ "Invalid frequency: <f> (<min> - <max>)" when out
    of range; nothing is sent.

Raises:
    TypeError: lo_freq is not a number.)doc";

// Because the payload stays text, a caller must convert it before doing arithmetic or passing it
// to checkHarmonic, which raises TypeError for anything but a number.
inline constexpr const char* getLoFreq = R"doc(Reads the LO frequency ("GET_LO_FREQ").

Returns:
    RetType: RetData is the reply text, the LO frequency in kHz (not converted). A failed
    query comes back unchanged.)doc";

// Bad replies end in three different ways: a failed query is passed through, an integer with no
// meaning becomes an ERROR result, and text that is no integer raises. Callers need to handle the
// exception as well as the result.
inline constexpr const char* getLoStatus = R"doc(Reads whether the LO is locked ("GET_LO_STATUS").

Returns:
    RetType: RetData is UD_PLO.LOCK or UD_PLO.UNLOCK; in web mode
    {"status": "LO_LOCKED" | "LO_UNLOCKED"}. A failed query comes back unchanged; an unknown
    code gives ERROR "Unknown LO status value: <n>".

Raises:
    ValueError: The reply is not an integer.)doc";

// With both defaults, RF 28000000 and LO 21000000, the IF comes out at 7000000 kHz, inside the
// window that the LO limits imply. Moving only one of the two frequencies shifts the IF by the
// same amount.
inline constexpr const char* setRFFreq = R"doc(Sets the RF frequency ("SET_RF_FREQ").

Args:
    rf_freq: RF frequency in kHz, an integer (a fraction is cut). Default 28000000. Range
        26000000~29000000 kHz, both ends included.

Returns:
    RetType: The command's result. ERROR_UD_FREQ "Invalid frequency: <f> (<min> - <max>)" when out
    of range; nothing is sent.

Raises:
    TypeError: rf_freq is not a number.)doc";

// As with the LO, the reply is handed on as text, so comparing it directly with the integer given
// to setRFFreq is false in Python even when the frequencies agree.
inline constexpr const char* getRFFreq = R"doc(Reads the RF frequency ("GET_RF_FREQ").

Returns:
    RetType: RetData is the reply text, the RF frequency in kHz (not converted). A failed
    query comes back unchanged.)doc";

// An OK result means the command was accepted, not that the clock is usable yet. A caller who
// depends on lock has to ask getRefSource and getLoStatus afterwards.
inline constexpr const char* setRefSource = R"doc(Selects the reference clock ("SET_REF_CONFIG").

Does not wait for the reference or the LO to lock.

Args:
    source: 0 internal (default), 1 external 10 MHz, 2 external 100 MHz.

Returns:
    RetType: The command's result. ERROR_INVALID_PARAMETER "Invalid reference source value:
    <n>. Valid values: [0, 1, 2]"; nothing is sent.

Raises:
    TypeError: source is not a number.)doc";

// Two queries make up one answer, and the message tells which of them failed. Both entries are
// names as text, so they cannot be passed back to setRefSource, which takes a number.
inline constexpr const char* getRefSource =
    R"doc(Reads the reference source and its lock state ("GET_REF_CONFIG", "GET_REF_STATUS").

Returns:
    RetType: RetData is {"source": "INTERNAL" | "EXTERNAL_10M" | "EXTERNAL_100M",
    "status": "REF_LOCKED" | "REF_UNLOCKED"}. ERROR_UD_STATE "Failed to get reference source
    (error: ...)" or "Failed to get reference lock status (error: ...)" when a query fails.

Raises:
    ValueError: A reply is not an integer, or not a known source.)doc";

// For LO 21000000 the centres are 2625000, 5250000, 10500000 and 21000000. A bandwidth of 100000
// makes each window reach 120000 to either side, so an IF of 5300000 lies in 5130000~5370000 and
// hits, while 7000000 is clear. Since the result is OK in both cases, the caller must look at
// RetData, not at the return code.
inline constexpr const char* checkHarmonic =
    R"doc(Tells whether the IF lies near LO/8, LO/4, LO/2 or the LO itself.

A window is the centre plus and minus (bandwidth + 20000) kHz, both ends included. Sends
nothing.

Args:
    lo_freq: LO frequency in kHz (a fraction is cut).
    if_freq: IF frequency in kHz.
    bandwidth: Signal bandwidth in kHz.

Returns:
    RetType: Always OK. RetData True with RetMsg "Harmonic warning <LO:..,IF:..> by IF range:
    (low, high)" (also logged as a warning) on a hit, otherwise False.

Raises:
    TypeError: An argument is not a number.)doc";

// ---- RF mode and UD gain -----------------------------------------------------------------

inline constexpr const char* setRFMode =
    R"doc(Switches the instrument between TX, RX and standby ("TDD").

Args:
    rf_mode: CellRFMode member or its value: TX (0), RX (1), STANDBY (-1).

Returns:
    RetType: The command's result. ERROR_INVALID_PARAMETER "Invalid RF mode value: <n>." for
    another value; nothing is sent.

Raises:
    TypeError: rf_mode is not a number.)doc";

// STANDBY is -1, so a negative number is a valid mode here and must not be taken for a failure.
// Unlike the status queries, an unreadable reply gives an error result and no exception.
inline constexpr const char* getRFMode = R"doc(Reads the instrument's RF mode ("TDD?").

Returns:
    RetType: RetData is the CellRFMode member; in web mode {"mode": "<name>"}. A failed query
    comes back unchanged; a reply that is no RF mode gives ERROR_BF_STATE "Unknown RF mode
    value from device: <reply>".)doc";

// The LO pair depends on the firmware, as setLoFreq explains, so asking the driver is better than
// copying the numbers. The same limits are readable as the _rf_freq_min family of properties.
inline constexpr const char* getUdRange = R"doc(The RF, IF and LO frequency ranges the driver holds.

Sends nothing.

Returns:
    RetType: OK; RetData is {"RF": (min, max), "IF": (min, max), "LO": (min, max)} in kHz.)doc";

// The full range is 30 / 0.25 = 120 steps, and 12.5 dB is 50 steps. A polarisation that reads as
// an integer but is not one of the two chains gives an error result; one that cannot be read as an
// integer raises.
inline constexpr const char* setUdGain =
    R"doc(Sets the up/down-converter gain of one chain in one RF mode ("SET_UDIC_ATT").

Args:
    polar: POL_1 or POL_2 (POLARIZATION_TYPE member or value).
    rf_mode: CellRFMode.TX or RX (member or value).
    gain_db: UD gain in dB, 0~30, both ends included; sent in 0.25 dB steps.

Returns:
    RetType: The command's result when OK. ERROR_INVALID_PARAMETER for another polarisation,
    RF mode or a gain out of range ("Invalid TX gain: ..."), nothing sent; ERROR "Failed to
    set UD gain: ..." when the instrument refuses.

Raises:
    TypeError: gain_db is not a number.
    ValueError: polar or rf_mode cannot be read as an integer.)doc";

// ---- Steering ----------------------------------------------------------------------------

inline constexpr const char* setBeamAngle =
    R"doc(Points the beam of one polarisation in one RF mode, with one total gain.

POL_1 and POL_2 drive that chain alone; POL_H, POL_V, POL_RC and POL_LC drive both chains
with the same angle and gain, the second with a phase offset of 0, 180, 90 or 270 degrees.
The UD converter takes the gain up to 30 dB, the beamformer ICs the rest. Refused while
external control is on.

Args:
    polar: POLARIZATION_TYPE member or value: POL_1, POL_2, POL_H, POL_V, POL_RC, POL_LC.
    rf_mode: CellRFMode.TX or RX (member or value).
    angle: AzElAngle (azimuth -60~60, elevation -30~30 degrees) or ThetaPhiAngle (theta
        from 0 to the kit's limit at phi, phi in degrees).
    gain_db: Total gain in dB, 0~40. Default 0.0.

Returns:
    RetType: The last command's result. ERROR_METHOD_NOT_SUPPORT under external control;
    ERROR_INVALID_PARAMETER for another angle type ("Invalid angle type: ..."), polarisation,
    RF mode or gain ("Invalid gain setting: ..."); ERROR_BF_BEAM for an angle out of range;
    ERROR when a UD gain is refused. Nothing is undone after a partial failure.

Raises:
    TypeError: gain_db is not a number.)doc";

// The sign is lost: a beam set to azimuth -30 reads back as 30. The result therefore cannot be
// given to setBeamAngle to restore an earlier direction.
inline constexpr const char* getBeamAngle = R"doc(Reads where one chain points ("GET_BEAM_ANGLE").

Refused while external control is on.

Args:
    polar: POL_1 or POL_2 (member or value).
    rf_mode: CellRFMode.TX or RX (member or value).

Returns:
    RetType: RetData is an AzElAngle of magnitudes in degrees (never negative).
    ERROR_METHOD_NOT_SUPPORT under external control; ERROR_BF_PHASE "Failed to get beam angle
    for polar ... and rf_mode ... (error: ...)" when the query fails.

Raises:
    ValueError: Another polarisation or RF mode, or a reply that is not two numbers.)doc";

// The array gain is that of 8 x 8 = 64 elements, 10 * log10(64) = 18.06 dB. Element powers that
// sum to 20 dBm thus give 38.06 dBm before the scan loss. With no power at all the logarithm has
// no finite value, hence minus infinity, which callers should expect before formatting or
// averaging.
inline constexpr const char* estimateEIRP =
    R"doc(Estimates the EIRP of one polarisation while the instrument transmits.

Sums the element powers, adds the array gain (18.06 dB) and a scan loss from the beam angle
and the LO band. Refused while external control is on.

Args:
    polar: POL_1 or POL_2 (member or value).

Returns:
    RetType: RetData is the estimate in dBm (a float; minus infinity for no power).
    ERROR_INVALID_PARAMETER for another polarisation; ERROR_BF_STATE when not in TX mode;
    ERROR_UD_FREQ when the LO frequency cannot be read; ERROR when the RF mode or beam angle
    cannot be read; the element power query's own result (its warnings too) otherwise;
    ERROR_METHOD_NOT_SUPPORT under external control.)doc";

// The argument is the combined channel code, so POL_2 receiving is RX_B, 3. estimateEIRP passes
// this query's warnings on as its own result, which makes changes to them visible there too.
inline constexpr const char* getAntEleEirpList =
    R"doc(Reads the detected power of each antenna element of one chain ("GET_ANT_ELE_EIRP").

Refused while external control is on.

Args:
    tmode: _TMode member: TX_A (0), TX_B (1), RX_A (2), RX_B (3).

Returns:
    RetType: RetData is the list of powers in dBm. WARNING_BF_PDET_LOW, WARNING_BF_PDET_HIGH
    or WARNING_BF_PDET_UNKNOWN (no data) when the detector flags its reading; ERROR "Failed to
    get antenna element power detected for tmode ..." when the query fails;
    ERROR_METHOD_NOT_SUPPORT under external control.

Raises:
    ValueError: A reply that cannot be read.)doc";

// Takes the same channel codes as getAntEleEirpList but reports per BFIC beam, and stays available
// while fast parallel mode is on, when the per-element query is refused.
inline constexpr const char* getBficPdetList =
    R"doc(Reads the detected power of each BFIC beam of one chain ("GET_BFIC_PDET").

Runs under external control as well.

Args:
    tmode: _TMode member: TX_A (0), TX_B (1), RX_A (2), RX_B (3).

Returns:
    RetType: RetData is the list of powers in dBm. WARNING_BF_PDET_LOW, WARNING_BF_PDET_HIGH
    or WARNING_BF_PDET_UNKNOWN (no data) when the detector flags its reading; ERROR "Failed to
    get bfic power detected for tmode ..." when the query fails.

Raises:
    ValueError: A reply that cannot be read.)doc";

// A cap of 5 dB is 10 steps of 0.5 dB, and one phase step is 360 / 64 = 5.625 degrees, so 90
// degrees is 16 steps. There is no rollback: if the second of three TX ICs fails, the first keeps
// its new settings, the third its old ones, and the RX part is not sent.
inline constexpr const char* setBficConfig =
    R"doc(Programs beamformer ICs directly: enables, common gain, element gains and phases.

Sends one "SET_BFIC_CONFIG" per IC, "tx" before "rx". Gains are capped at 5 dB per part (0.5
dB steps), phases go in 5.625 degree steps. Refused while external control is on.

Args:
    config: BFICConfig, or a dict of the same shape:
        {"tx"|"rx": {"pol_1"|"pol_2": {ic_id: BFICICConfig}}}.

Returns:
    RetType: The last command's result (OK when there is no IC). ERROR_INVALID_PARAMETER
    "Invalid config format: ..." or "Unknown polarization key: ..."; the failed command's
    result stops the sending (earlier ICs stay as sent); ERROR_METHOD_NOT_SUPPORT under
    external control.)doc";

// One call covers one path of one chain, so switching everything takes four calls. A wrong
// polarisation or mode raises here, whereas setUdGain reports an unknown one through its result.
inline constexpr const char* setAllBficEnable =
    R"doc(Switches all BFIC beams of one chain on or off ("SET_BEAM_ENABLE").

Refused while external control is on.

Args:
    polar: POL_1 or POL_2 (member or value).
    rf_mode: CellRFMode.TX or RX (member or value).
    enable: True switches on.

Returns:
    RetType: The command's result; ERROR_METHOD_NOT_SUPPORT under external control.

Raises:
    ValueError: Another polarisation or RF mode.)doc";

// ---- Fast beam steering ------------------------------------------------------------------

inline constexpr const char* getFastBeamGain =
    R"doc(One fast-beam gain entry from the in-memory tables.

Needs firmware 1.0.0.2 and FPGA 0.2.4.4 or newer. Sends nothing.

Args:
    rf_mode: RFMode member or its value.
    beam_id: Entry id, 0~63.

Returns:
    RetType: RetData is the QuarnCoraTDBSPattern entry; in web mode its dict. ERROR_BF_GAIN
    "Invalid TDBS beam id: <n>"; the version check's refusal.)doc";

// There is no RF mode argument because the 512 phase entries form a single table, while the gain
// entries are kept separately for TX and RX.
inline constexpr const char* getFastBeamPattern =
    R"doc(One fast-beam phase entry from the in-memory tables.

Needs firmware 1.0.0.2 and FPGA 0.2.4.4 or newer. Sends nothing.

Args:
    beam_id: Entry id, 0~511.

Returns:
    RetType: RetData is the QuarnCoraFBSPattern entry; in web mode its dict. ERROR_BF_BEAM
    "Invalid FBS beam id: <n>"; the version check's refusal.)doc";

inline constexpr const char* setFastBeamGain =
    R"doc(Sets one fast-beam gain entry in memory; syncFastBeamConfig writes it to the instrument.

Needs firmware 1.0.0.2 and FPGA 0.2.4.4 or newer; refused while external control is on.

Args:
    rf_mode: RFMode member or its value.
    beam_id: Entry id, 0~63.
    enable: Whether the entry is on.
    com_gain: Common gain in whole dB, 0~5 (a fraction is cut). Default 0.
    ele_gain: Element gain in whole dB, 0~5. Default 0.

Returns:
    RetType: OK without data. ERROR_BF_GAIN for an id or gain out of range;
    ERROR_METHOD_NOT_SUPPORT under external control; the version check's refusal.)doc";

// The frequency is stored with each entry because the phases needed for a given direction depend
// on it. Entries for 26000000 and 29000000 can therefore share one table.
inline constexpr const char* setFastBeamPatternThetaPhi =
    R"doc(Sets one fast-beam phase entry in memory to a frequency and a theta/phi direction.

Needs firmware 1.0.0.2 and FPGA 0.2.4.4 or newer; refused while external control is on.

Args:
    beam_id: Entry id, 0~511.
    rf_freq: RF frequency in kHz, 26000000~29000000.
    theta: Theta in degrees, from 0 to the kit's limit at phi.
    phi: Phi in degrees, 0~360.

Returns:
    RetType: OK without data. ERROR_BF_BEAM for an id, frequency ("Invalid RF frequency:
    ...") or angle out of range; ERROR_METHOD_NOT_SUPPORT under external control; the
    version check's refusal.)doc";

// Writes to the same entries as the theta/phi setter, so whichever of the two was called last for
// a beam_id decides its direction.
inline constexpr const char* setFastBeamPatternAzEl =
    R"doc(Sets one fast-beam phase entry in memory to a frequency and an azimuth/elevation.

Needs firmware 1.0.0.2 and FPGA 0.2.4.4 or newer; refused while external control is on.

Args:
    beam_id: Entry id, 0~511.
    rf_freq: RF frequency in kHz, 26000000~29000000.
    azimuth: Azimuth in degrees, -60~60.
    elevation: Elevation in degrees, -30~30.

Returns:
    RetType: OK without data. ERROR_BF_BEAM for an id, frequency or angle out of range;
    ERROR_METHOD_NOT_SUPPORT under external control; the version check's refusal.)doc";

// The counts come from the table sizes: 512 phase entries in 256 commands and 64 gain entries per
// mode in 32 make two entries per command, 320 store commands in all. Erasing comes before
// storing, so a failure in between leaves the instrument with an incomplete table until an upload
// succeeds.
inline constexpr const char* syncFastBeamConfig =
    R"doc(Writes the in-memory fast-beam tables into the instrument's pattern memory.

Opens storing, erases, sends the 256 phase and 2 x 32 gain store commands, closes storing and
applies the patterns to the BFICs. Needs firmware 1.0.0.2 and FPGA 0.2.4.4 or newer; refused
while external control is on (the memory is then left erased).

Returns:
    RetType: OK without data, else the first failing step's result unchanged;
    ERROR_METHOD_NOT_SUPPORT under external control; the version check's refusal (nothing
    sent).)doc";

// Frequencies are in MHz here, so 28000 means what the single-entry setters call 28000000. A
// refused item ends the call before the upload, but earlier items stay changed in memory: if phase
// "0" is valid and "600" exceeds 511, entry 0 already holds its new value and goes out with the
// next sync.
inline constexpr const char* setFastBeamConfig =
    R"doc(Sets and uploads the whole fast-beam configuration in one call.

Applies every phase and gain item to the in-memory entries, in the dict's order, then runs
syncFastBeamConfig. Needs firmware 1.0.0.2 and FPGA 0.2.4.4 or newer; refused while external
control is on.

Args:
    data: {"phase": {"<id>": {"rf_mhz": MHz, "theta": deg, "phi": deg} or {"rf_mhz", "az",
        "el"}}, "tx_gain": {id: {"enable": flag, "com": dB, "ele": dB}}, "rx_gain": {...}}.

Returns:
    RetType: OK without data. ERROR_INVALID_PARAMETER "FBS config must be a dict", "FBS config
    must contain <key>.", or for an item that lacks its keys or frequency; ERROR "Failed to set
    FBS config for beam_id ..." when a phase item is refused; a gain setter's refusal;
    the upload's result; ERROR_METHOD_NOT_SUPPORT under external control.)doc";

// Reports what the driver itself last did, which is not the same as asking the instrument for its
// present state.
inline constexpr const char* externalControlEnabled =
    "Whether this driver last switched external control (fast parallel mode) on.";
// Reading this property can create the tables, whereas _beam_pattern_mgr gives None when the
// driver holds none.
inline constexpr const char* beamPatternMgr =
    "The driver's in-memory fast-beam tables (a QuarnCoraLobeTableKeeper), made on first use.";

}  // namespace orv::binding::docs::quarncora
