/*
 * Supplies user-visible help texts as constants with static storage, so a pointer handed to a
 * binding stays valid for the whole run; one function assembles a text at run time instead. The
 * texts are raw string literals: line breaks and indentation reach the reader as typed, and a
 * closing parenthesis directly followed by a double quote would end the literal early. Together
 * they describe one flow: initialise, set an RF mode, then store settings in dB and degrees in
 * _ui_config, which device control turns into register steps in _dev_config and sends chain by
 * chain. The raw-step operations enter that flow at _dev_config.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>

// What help(), an editor and the stubs show for the beamformer family (orvcore.qexdev.DevQuarn
// and its model modules DevTavel, DevQuarnBrio, DevQuarnAlto): one text per class and
// operation, given where quarn.cpp binds it. Boards and channels count from 1; gains are in
// dB, phases and angles in degrees, frequencies in GHz.
namespace orv::binding::drivers::quarn_docs {

// ---- module, classes and enumerations --------------------------------------------------------

inline constexpr const char* kModule =
    R"(The phased-array beamformer: the base driver Quarn, its enumerations and the table
operations every beamformer offers as its own.)";

// Construction and initialisation are two steps: tables and zeroed configurations exist only after
// _instanceInit(). The constructor arguments have no usable keyword names, so their order is part
// of the interface and must not change.
inline constexpr const char* kQuarn = R"(Driver of a phased-array beamformer.

The base of every beamformer model and of the dual-polarisation modules. The facade builds it
with (sn, address, devtype, connection), by position only, and then calls _instanceInit().
Every public operation returns a RetType. The table operations of its calibration, antenna-kit
and beam-table managers (getDR, getTesselList, getBeamPattern, ...) are offered as its own.)";

// The numbers go out on the wire with "TDD", so renumbering a member changes what the device is
// told. The names matter as well, because getICRFMode() matches an RF mode to a member by name and
// not by value.
inline constexpr const char* kICMode = R"(Operating mode of a beamformer IC.

STANDBY 0, TX 1, RX 2, SLEEP 3. The names are those of the RF modes; the value is the number
the "TDD" command carries.)";

// DISABLE has inverted sense: 0 leaves the channel running and 1 turns it off, so a zeroed
// configuration has every channel on. Since str() supplies the keys of the configuration trees,
// renaming a member also changes those keys. COM_STEP is shared by the channels of an IC, so
// changing it moves all of them together.
inline constexpr const char* kChField = R"(Field of one channel's configuration.

DISABLE 0 (1 switches the channel off), PHASE 1, GAIN 2, COM_STEP 3 (one value per IC). str()
gives the bare name, which keys the configuration trees.)";

// Each value doubles as the index into a TC list: in [3, 7, 4, 9], TXQ is entry 1 and so 7, and
// RXC is entry 2 and so 4. Reordering the members would silently swap transmit and receive or
// common and element steps. These are attenuation steps, so a larger number means less gain.
inline constexpr const char* kTCField = R"(Temperature-compensation step of one IC.

TXC 0 and RXC 2 are the common-gain attenuation steps (about 1 dB each), TXQ 1 and RXQ 3 the
element-gain attenuation steps (about 0.5 dB each); a TC list holds them in this order.)";

// The manager is looked up by attribute name at each call and not captured when the method is
// built. This lets one method be made before any manager exists, and lets it reach the new manager
// after loadTesselTable() has replaced the old one. The existence check, in contrast, runs against
// the class at build time, so a misspelled operation fails at once with AttributeError.
inline constexpr const char* kProxyMethod =
    R"(Build an operation that forwards to a table manager the driver holds.

Args:
    src_class: the manager class; it must have the operation.
    method_name: the manager operation's name.
    attr_name: the driver field holding the manager ("_cali_mgt", "_tessel_mgt", "_beam_mgt").
Returns:
    A method that calls the manager found in attr_name at call time with the same arguments and
    returns its result unchanged; it carries the manager operation's name, text and signature.
    AttributeError when the class has no such operation.)";

// ---- set-up, identity and layout ------------------------------------------------------------

inline constexpr const char* kInstanceInit =
    R"(Initialise the driver after it was built: "INIT 0", zeroed configurations, tables.

Resets _dev_config and _ui_config to zeros in the device's layout and, unless
is_custom_calibration, creates the calibration and antenna-kit managers (reading their tables
when _pre_load_table is set). The stage moves through ST_CALI_TABLE and ST_TESSEL_TABLE to
ST_INIT_OK.

Args:
    is_custom_calibration: true to run without calibration and antenna-kit tables; every
        table-based operation is then refused. Default False.
Returns:
    RetType: OK when done. ERROR_INIT_OBJECT when the driver is not at ST_COMM; the link's own
    result when "INIT 0" fails; ERROR_DEV_NOT_INIT for a non-zero reply or an unexpected
    failure; a loader's result, or the table database's result, when a table fails.)";

// The product of the three numbers is the channel count: the four-board model gives (4, 1, 4),
// hence 16 channels, and a one-board model gives (1, 1, 4), hence 4. This is a plain tuple and not
// a RetType, so there is no result code to test.
inline constexpr const char* kGetRFLayout = R"(The device's RF layout, logged on every call.

Returns:
    tuple: (boards, ICs per board, channels per IC).)";

inline constexpr const char* kQueryHWVer = R"(Read the hardware version.

Returns:
    RetType: RetData the version text. A single-polarisation unit with firmware below 1.2.11
    answers "unknown" without sending. A failed query comes back unchanged.)";

// The limit is inclusive: 1.2.9 gives "unknown" and 1.2.10 sends the query. Dual-polarisation
// units are not subject to this limit.
inline constexpr const char* kQueryMAC = R"(Read the MAC address.

Returns:
    RetType: RetData the address text. A single-polarisation unit with firmware 1.2.9 or older
    answers "unknown" without sending. A failed query comes back unchanged.)";

// Valid board numbers run from 1 to this count, while the board_idx arguments of the gain checks
// run from 0 to one less.
inline constexpr const char* kGetBoardCount = R"(The number of RF boards.

Returns:
    RetType: RetData the board count.)";

// On the four-board model the call gives 4 with inBoard true and 16 with it false. The first is
// the limit for a channel number used with a board number, the second for one used with board -1.
inline constexpr const char* kGetChannelCount = R"(The number of channels.

Args:
    inBoard: true for the channels of one board, false for the whole device. Default False.
Returns:
    RetType: RetData the channel count.)";

// A switch the device refused does not show up here, because the mode is recorded only after a
// reply of 0. Before the first accepted switch the call fails instead of reporting a default, and
// the channel operations that depend on the mode fail with the same code.
inline constexpr const char* kGetRFMode = R"(The RF mode last accepted by setRFMode().

Returns:
    RetType: RetData the RFMode member (CellRFMode on dual-polarisation units).
    ERROR_BF_RFMODE "Please call setRFMode() first" when no mode was set.)";

// Matching goes by name because the RF mode enumerations and _ICMode are separate types whose
// numbers need not agree. The STANDBY fallback is told apart from a real STANDBY only by the log
// entry, as no result code is returned.
inline constexpr const char* kGetICRFMode = R"(The IC mode named like an RF mode.

Args:
    mode: an RFMode or CellRFMode member; None for the current RF mode. Default None.
Returns:
    _ICMode: the member of the same name; STANDBY, logged, for a mode no IC mode is named after.
    Not a RetType.)";

// ---- frequency, antenna kit and RF mode ------------------------------------------------------

inline constexpr const char* kSetOperatingFreq =
    R"(Set the operating frequency and reload the tables for it.

Only a frequency of the calibration table's list is taken. The calibration table, and with
_load_beam_table the beam table, are read for it; any failure puts the old frequency back.
Nothing else is sent.

Args:
    freq: frequency in GHz, one of getFrequencyList().
Returns:
    RetType: OK when the tables were loaded. ERROR_FREQ_RANGE for a frequency outside the list;
    the list's or a loader's result when they fail; the table database's result; ERROR
    "Exception" for an unexpected failure. Refused with ERROR_METHOD_NOT_SUPPORT under custom
    calibration.)";

// The value comes from the driver and is not read from the device. A band class starts at its own
// band, so its value before any setOperatingFreq() call is the one named in its class text and not
// 28.
inline constexpr const char* kGetOperatingFreq = R"(The operating frequency held by the driver.

Returns:
    RetType: RetData the frequency in GHz (28 until one is set, or the model's default).)";

// Two steps can produce the result: choosing the kit and then reloading the beam table, whose
// contents depend on both kit and frequency. A failure other than ERROR_BF_NO_TESSEL may therefore
// come from the reload after the kit name was accepted.
inline constexpr const char* kSelectTessel =
    R"(Select an antenna kit; the beam table follows it.

Args:
    kitName: a kit name as getTesselList() lists it.
Returns:
    RetType: the kit manager's result (ERROR_BF_NO_TESSEL for an unknown kit); when a beam table is
    in use outside web mode, the result of reloading it for the current frequency. Refused with
    ERROR_METHOD_NOT_SUPPORT under custom calibration.)";

// Call this before any operation that works on the current RF mode; without it they return
// ERROR_BF_RFMODE. After a refused switch the earlier mode stays remembered, so later channel
// operations keep addressing that one. Slot numbers start at 1 and matter only to the slot module;
// passing them to another driver is an error and not ignored.
inline constexpr const char* kSetRFMode = R"(Switch the ICs to an RF mode with one "TDD" command.

The mode is remembered, and used by the channel operations, only when the device accepts it.

Args:
    mode: RFMode (single polarisation) or CellRFMode (dual polarisation) member, or its value.
    slots: list of slot numbers 1 to 4 for the slot module; None for none. Default None.
Returns:
    RetType: OK when the device replied 0. ERROR_BF_RFMODE for another reply, a failed link,
    a mode with no IC mode, or slots on a driver without slots.)";

// ---- tables ---------------------------------------------------------------------------------

inline constexpr const char* kLoadCalibrationTable =
    R"(Create the calibration manager and, on request, read its table.

A full load takes the table's TC steps, starts every user gain at the top of its mode's
dynamic range and then checks the TC setting of the device.

Args:
    forceLoad: true to read the table of the operating frequency now. Default False.
Returns:
    RetType: OK, or the first failing step's result (table parse, dynamic range, TC check).
    Refused with ERROR_METHOD_NOT_SUPPORT under custom calibration.)";

// Each call creates a fresh manager, unlike the beam table, whose manager is created once and
// kept. With preLoad false the result is OK although no kit has been read, so OK alone does not
// show that a kit can be selected.
inline constexpr const char* kLoadTesselTable =
    R"(Create a new antenna-kit manager and, on request, read its kits.

Args:
    preLoad: true to read the kit files now (dual-polarisation units register their built-in
        kit instead). Default False.
Returns:
    RetType: OK, or the kit manager's result (ERROR_BF_NO_TESSEL when no kit file exists).
    Refused with ERROR_METHOD_NOT_SUPPORT under custom calibration.)";

// With both flags false and a manager present, the table is not read again. The calibration ranges
// are handed to the manager, so calibration has to be loaded first. On firmware without beam
// memory OK means only that nothing failed, whereas setFastParallelMode() reports
// ERROR_FW_NOT_SUPPORT for the same firmware. Syncing stops at the first failing group, so groups
// stored before it remain in the device and the table file is not saved.
inline constexpr const char* kLoadBeamPatternTable =
    R"(Load the beam table of the current frequency and kit; optionally store it in the device.

Creates the beam-table manager on first use and hands it the calibration ranges. Firmware
1.2.9 or older has no beam memory: a warning is logged and OK returned.

Args:
    forceLoad: true to read the table again although a manager exists. Default False.
    syncToDev: true to store every beam of both RF modes in the device, then save the table
        file. Default False.
Returns:
    RetType: OK, the table load's result, the first failing beam group's result, or the
    file save's result. Refused with ERROR_METHOD_NOT_SUPPORT under custom calibration.)";

// Ids start at 1 because beam 0 means the live setting in the chain command. A group covers beamId
// to beamId + step - 1: beamId 61 with step 4 stores beams 61 to 64. The lookups and angle
// conversions come before the send, so one bad beam keeps its whole group from being sent.
inline constexpr const char* kSyncBeamPatternTable =
    R"(Store one group of consecutive beams of an RF mode in the device's beam memory.

Args:
    mode: RFMode member.
    beamId: first beam id of the group (1 to 64).
    step: number of beams in the group.
Returns:
    RetType: the device control's result. A failed beam lookup or angle conversion ends the
    group unsent; ERROR_BF_BEAM_FILE "<trace>: config count is empty" for step below 1.)";

// ---- device log and temperature --------------------------------------------------------------

inline constexpr const char* kExportDevLog =
    R"(Dump the device's own log into "DevLog_<sn>_<YYYYmmdd-HHMMSS>.log".

The dump runs over the raw TCP link and ends after 0.1 s of silence; the file is appended to.

Args:
    export_folder: folder for the file (text or path), made when missing. Default ".".
Returns:
    RetType: OK when the whole dump was written. ERROR_EXPORT_LOG "exception" for any failure,
    a dump cut short included.)";

// The number of values is checked so that each can be matched to an IC by position. The four-board
// model, with four ICs on one chain, gives four values in board order. They are raw converter
// readings, not degrees.
inline constexpr const char* kGetTemperatureADC = R"(Read the temperature sensor of every IC.

Returns:
    RetType: RetData the raw ADC values, one per IC, chain by chain. ERROR_METHOD_NOT_SUPPORT
    when a reply holds the wrong number of values.)";

// ---- temperature compensation ----------------------------------------------------------------

inline constexpr const char* kConstructDefaultTC =
    R"(Append default TC steps for every IC of every control chain.

Args:
    per_IC_config: the steps of one IC, [TXC, TXQ, RXC, RXQ]; each IC gets its own copy.)";

// This answer decides who owns the TC steps: queryTCConfig() reads the device when it is 1 and the
// driver's own list when it is 0, and checkTCConfig() writes only when it is 0. RetData is a
// number, so the result code has to be tested separately from it.
inline constexpr const char* kQueryTCEnable =
    R"(Ask whether the device runs its own temperature compensation.

Returns:
    RetType: RetData 1 when dynamic TC is on, 0 when off; a failed query unchanged.)";

// The nesting follows the layout and ends in _TCField order: on the four-board model [0][2][1] is
// the TXQ step of the third board. While dynamic TC is off, the answer shows what the driver holds
// and does not confirm what the device has accepted.
inline constexpr const char* kQueryTCConfig = R"(The TC steps in use.

Reads them from the device while its dynamic TC is on; otherwise returns the driver's own.

Returns:
    RetType: RetData the steps [chain][IC][TXC, TXQ, RXC, RXQ]. A failed query unchanged;
    ERROR_METHOD_NOT_SUPPORT for an empty reply.)";

// A device running its own compensation is left alone, since written steps would compete with it;
// the result is then OK with nothing written. A full calibration load ends with this check, after
// it has taken the steps from the table, so the device receives the new values and not the
// defaults.
inline constexpr const char* kCheckTCConfig =
    R"(Write the driver's TC steps to every chain while the device's dynamic TC is off.

Returns:
    RetType: OK, the TC query's failure, or the first chain's failure.)";

// One command covers every IC of the chain. On the four-board model chain 0 holds all four ICs, so
// 4 x 4 = 16 steps belong to it. The index starts at 0, unlike board and channel numbers.
inline constexpr const char* kSetTCChainConfig = R"(Send the TC steps of one control chain.

Dual-polarisation units answer OK without sending.

Args:
    chain_idx: chain index from 0.
Returns:
    RetType: OK when the device replied 0. ERROR_BF_TC for another reply or a failure.)";

// ---- addressing and raw register settings -------------------------------------------------------

inline constexpr const char* kPhaseDegShift = R"(Snap a phase to the grid of step degrees.

Args:
    deg: phase in degrees, any sign and size.
    step: grid spacing in degrees; below 1 gives 0, logged. Default 5.
    divide: false to only round to 0.1 and reduce into [0, 360). Default True.
Returns:
    The snapped phase, an integer multiple of step in 0 to 359 (with divide false, the
    reduced real value). ValueError for a phase that is not finite.)";

// On the four-board model, channel 6 with board -1 gives (0, 1, 1): index 5 is the second channel
// of the second IC. Channel 2 with board 2 names the same place. Channel 17 exceeds the 16 present
// and wraps to channel 1, so a number that is too large addresses a real channel and leaves only a
// log entry.
inline constexpr const char* kConvertChainICCh =
    R"(Convert a channel number into (chain, IC, channel) indices counted from 0.

Args:
    channel: channel number from 1; above the device's count it is reduced modulo it, logged.
    board: board number from 1, or -1 to count the channel over the whole device.
Returns:
    tuple: (chain_idx, ic_idx, channel_idx).)";

// On the four-board model board 3 gives (0, 2), as each board has one IC. The result (0, 0) is
// also the correct answer for board 1 there, so callers cannot use it to detect a board number
// that is too large.
inline constexpr const char* kConvertBoard = R"(Convert a board number into (chain, IC) indices.

Args:
    board: board number from 1.
Returns:
    tuple: (chain_idx, ic_idx) of the board's last IC; (0, 0) beyond the last chain.)";

// beamId selects the destination: 0 changes what the antenna does now, a positive id only fills
// beam memory. An empty config_list stands for the stored configuration, so passing one does not
// mean "send nothing". Values must already be device steps; gains in dB and phases in degrees go
// through setDeviceControl() first.
inline constexpr const char* kSetChainConfig =
    R"(Send one control chain's configuration for one IC mode.

Args:
    mode: _ICMode member.
    chain_idx: chain index from 0.
    beamId: 0 for the live setting; above 0 to store the configurations in beam memory.
        Default 0.
    config_list: configurations in device steps shaped like one mode of _dev_config; empty for
        _dev_config itself. Default [].
Returns:
    RetType: OK when every line was answered 0. ERROR_BF_BEAM naming the first refused line,
    or "Invalid beam id" for beamId below 0.)";

// The value is stored before sending because the command covers a whole chain: the other channels'
// stored values go out again with the changed one. Channel 0 has a meaning only with DISABLE; the
// other fields need a real channel number.
inline constexpr const char* kSetDevConfig =
    R"(Store a raw register value for the current RF mode and send its chain.

Args:
    board: board number from 1, or -1.
    channel: channel number from 1 (0 with DISABLE: every channel).
    field: _ChField member.
    value: the raw value (a truth value for DISABLE).
Returns:
    RetType: the chain command's result; the getRFMode() failure when no RF mode is set.)";

// The flag is stored as 1 for off and 0 for on, which is how getChannelSwitch() reports it. The
// change belongs to the current RF mode, so a channel switched off in TX is not thereby off in RX.
// setBeamAngle() switches every channel on again.
inline constexpr const char* kSwitchChannel =
    R"(Switch a channel off or on in the current RF mode and send its chain.

Args:
    channel: channel number from 1; 0 for every channel of the device.
    disable: true switches off, false on.
    board: board number from 1, or -1 to count the channel over the device. Default -1.
Returns:
    RetType: the chain command's result (ERROR_BF_BEAM when refused); ERROR_BF_RFMODE when no
    RF mode is set.)";

// The step bypasses the antenna-kit and calibration offsets that setDeviceControl() adds, so equal
// steps on two channels do not imply equal radiated phase. It lasts until device control next
// applies this mode with beam 0 and stores its own steps in _dev_config. Callers must keep to the
// 64 values from 0 to 63 themselves.
inline constexpr const char* kSetChannelPhaseStep =
    R"(Set a channel's raw phase step in the current RF mode and send its chain.

Args:
    channel: channel number from 1.
    phase_step: phase register step, 0 to 63; not range-checked.
    board: board number from 1, or -1 to count the channel over the device. Default -1.
Returns:
    RetType: the chain command's result (ERROR_BF_BEAM when refused); ERROR_BF_RFMODE when no
    RF mode is set.)";

// The step attenuates, so it runs against gain in dB: 0 is the strongest setting and 31 lies about
// 15.5 dB below it. As with the phase step, a later live setting through device control replaces
// it.
inline constexpr const char* kSetChannelGainStep =
    R"(Set a channel's raw element gain step in the current RF mode and send its chain.

Args:
    channel: channel number from 1.
    gain_step: element attenuation step, about 0.5 dB each, 0 to 31; not range-checked.
    board: board number from 1, or -1 to count the channel over the device. Default -1.
Returns:
    RetType: the chain command's result (ERROR_BF_BEAM when refused); ERROR_BF_RFMODE when no
    RF mode is set.)";

// The step acts on every channel of the IC at once and also counts as attenuation: 15 lies about
// 15 dB below 0. There is no channel argument because an IC has just one such value; with board -1
// only the first IC changes, not every IC.
inline constexpr const char* kSetComGainStep =
    R"(Set an IC's raw common gain step in the current RF mode and send its chain.

Args:
    gain_step: common attenuation step, about 1 dB each, 0 to 15; not range-checked.
    board: board number from 1 (its IC holding channel 1), or -1 for the first IC. Default -1.
Returns:
    RetType: the chain command's result (ERROR_BF_BEAM when refused); ERROR_BF_RFMODE when no
    RF mode is set.)";

// After channel 2 of board 1 is switched off on the four-board model, the first list reads [0, 1,
// 0, 0] and the other three hold zeros if nothing else was switched off. The chain number starts
// at 1 here, while setChainConfig() takes an index from 0. The mode is given by the caller, so no
// RF mode needs to be set first.
inline constexpr const char* kGetChannelSwitch = R"(The stored channel switches of one chain.

Nothing is sent: the values are those last written to _dev_config.

Args:
    mode: RFMode member or value (CellRFMode on dual-polarisation units).
    polar: POLARIZATION member or value; required on dual-polarisation units. Default None.
    chain: chain number from 1. Default 1.
Returns:
    RetType: RetData one list per IC of 0 (on) and 1 (off) per channel. ERROR_CMD "Dual
    polarity device must assign polarity" without polar on a dual-polarisation unit.)";

// ---- user units to device steps and the gain checks
// ------------------------------------------------

inline constexpr const char* kSetDeviceControl =
    R"(Convert settings in dB and degrees into register steps and send them chain by chain.

Phases get the antenna-kit and calibration offsets and are snapped to the 5-degree grid; each
IC takes the common step of the calibration table that fits best. The dual-polarisation
modules compute their steps from the calibration ranges instead.

Args:
    mode: _ICMode member TX or RX.
    beamID: 0 for the live setting, stored in _dev_config; above 0 to store refConfigList in
        beam memory. Default 0.
    refConfigList: configurations shaped like one mode of _ui_config; None for _ui_config
        itself. Default None.
Returns:
    RetType: the last chain's result. ERROR_BF_BEAM when the calibration table has no fitting
    step, a chain is refused or a setting cannot be converted. Refused with
    ERROR_METHOD_NOT_SUPPORT under custom calibration.)";

// The index starts at 0, so board 3 of setIcChannelGain() is index 2 here. Both conditions must
// hold: 10.5 dB is on the grid, while 10.3 dB fails even inside the range.
inline constexpr const char* kCheckCommonGain =
    R"(Check an IC's common gain against its calibration range.

Args:
    mode: RF mode member.
    board_idx: board index from 0.
    user_com_gain: common gain in dB.
    polar: POLARIZATION member; required on dual-polarisation units. Default None.
Returns:
    RetType: OK when the gain lies in the board's common range and is a multiple of 0.5 dB,
    else ERROR_BF_GAIN, logged. Refused with ERROR_METHOD_NOT_SUPPORT under custom
    calibration.)";

// The presence of user_com_gain changes what the list means, so the same numbers can pass in one
// form and fail in the other. For total gains the spread matters because the channels share one
// common gain and only the element gains can differ: totals of 20 and 12 dB need 8 dB of element
// range. A polar of None is accepted on dual-polarisation units here, unlike in the common-gain
// check.
inline constexpr const char* kCheckIcChannelGain =
    R"(Check the channel gains of one IC against its calibration ranges.

Args:
    mode: RF mode member.
    board_idx: board index from 0.
    gain: list of gains in dB, one per channel: element gains when user_com_gain is given,
        total gains otherwise.
    user_com_gain: the IC's common gain in dB, or None. Default None.
    polar: POLARIZATION member or value; None on a dual-polarisation unit checks both
        polarisations. Default None.
Returns:
    RetType: OK with RetData the given list. ERROR_BF_GAIN for a gain out of range, a spread
    above the element limit or a common gain off the 0.5 dB grid; the table database's result
    for a failed remote lookup. Refused with ERROR_METHOD_NOT_SUPPORT under custom
    calibration.)";

// This compares against the range of the whole device, whereas the common-gain and channel-gain
// checks use the ranges of one board. A gain that passes here can therefore still fail for a
// single board. With DUAL, both polarisations have to accept the gain.
inline constexpr const char* kCheckDR = R"(Check a beam gain against the device's dynamic range.

Args:
    mode: RF mode member.
    gain: gain in dB.
    polar: POLARIZATION member; DUAL checks both. Default None (one range).
Returns:
    RetType: OK when the gain lies in the range and is a multiple of 0.5 dB, else
    ERROR_BF_GAIN, logged; the range lookup's failure. Refused with ERROR_METHOD_NOT_SUPPORT
    under custom calibration.)";

// ---- gain and phase setters
// ---------------------------------------------------------------------------

inline constexpr const char* kSetChannelGainPhase =
    R"(Set the gain and phase of one channel, or of every channel, in the current RF mode.

The values are stored in _ui_config, each IC touched is checked against its calibration ranges,
and the whole mode is applied through device control. A failed apply resets the channels
written to the top of the mode's dynamic range and phase 0.

Args:
    channel: channel number from 1; 0 for every channel.
    gain_db: total gain in dB; for channel 0 a list, one value per channel in board order
        (HORIZON's, then VERTICAL's with DUAL). The values used are removed from the list.
    phase_deg: phase in degrees; for channel 0 a list like gain_db.
    polar: POLARIZATION member or value selecting the paths of dual-polarisation units; ignored
        on single-polarisation units. Default POLARIZATION.DUAL.
    board: board number from 1, or -1 to count the channel over the device. Default -1.
    applySetting: false to store only, for a later call to send. Default True.
Returns:
    RetType: the device control's result, or OK when only stored. ERROR_BF_RFMODE when no RF
    mode is set; ERROR_METHOD_NOT_SUPPORT in STANDBY; ERROR_BF_GAIN from the range check.)";

// The argument shapes must match: on the four-board model board 2 takes four gains and one common
// gain, while board 0 takes four lists of four gains and a list of four common gains. A failed
// apply does not bring back the previous gains; it leaves the top of the dynamic range, so callers
// that need the old values must save them first. With applySetting false OK says nothing about the
// device, which has not been contacted.
inline constexpr const char* kSetIcChannelGain =
    R"(Set the channel gains of one IC, or of every board's IC, in the current RF mode.

The gains are checked against the board's calibration ranges, stored in _ui_config and applied
through device control. A failed apply resets them to the top of the mode's dynamic range.

Args:
    board: board number from 1; 0 for every board.
    ch_gain: one gain in dB per channel; for board 0 one such list per board.
    common_gain: None when ch_gain holds total gains; else the IC's common gain in dB (a
        multiple of 0.5), ch_gain then holding element gains from 0 up to the element limit.
        For board 0 a list, one per board. Default None.
    polar: POLARIZATION member or value selecting the paths of dual-polarisation units; ignored
        on single-polarisation units. Default POLARIZATION.DUAL.
    applySetting: false to store only, for a later call to send. Default True.
Returns:
    RetType: the device control's result, or OK when only stored. ERROR_BF_GAIN for a gain out
    of range, a list of the wrong length or an invalid board; ERROR_BF_RFMODE when no RF mode
    is set; ERROR_METHOD_NOT_SUPPORT in STANDBY or under custom calibration.)";

// The default polar suits single-polarisation units only; on a dual-polarisation unit the caller
// must name one path, because the result has no place for two. Gains stored with applySetting
// false may not have reached the device.
inline constexpr const char* kGetBeamGainList =
    R"(The gains last set for the current RF mode, one list per IC.

Reports what the driver holds, not a reading of the device.

Args:
    polar: HORIZON or VERTICAL on dual-polarisation units; ignored on single-polarisation
        units. Default POLARIZATION.DUAL.
Returns:
    RetType: RetData one list of gains in dB (floats) per IC. ERROR_BF_RFMODE when no RF mode
    is set; ERROR_CMD for DUAL or None on a dual-polarisation unit.)";

// The grid has 360 / 5 = 72 values, and 360 itself is reported as 0. A requested phase of -90
// comes back as 270 and 725 comes back as 5, so compare against the reduced value and not the one
// passed in.
inline constexpr const char* kGetBeamPhaseList =
    R"(The phases last set for the current RF mode, one list per IC, on the 5-degree grid.

Reports what the driver holds, not a reading of the device.

Args:
    polar: HORIZON or VERTICAL on dual-polarisation units; ignored on single-polarisation
        units. Default POLARIZATION.DUAL.
Returns:
    RetType: RetData one list of phases in degrees (multiples of 5, 0 to 355) per IC.
    ERROR_BF_RFMODE when no RF mode is set; ERROR_CMD for DUAL or None on a dual-polarisation
    unit.)";

// ---- beam steering and fast parallel mode
// ---------------------------------------------------------------

inline constexpr const char* kSetBeamAngle =
    R"(Steer the beam to (theta, phi) with the same element gain on every channel.

Computes one phase per element from the operating frequency and the selected kit's element
spacing, switches every channel on and applies the mode through device control.

Args:
    gain_db: element gain in dB, within the calibrated dynamic range, a multiple of 0.5.
    theta: angle off broadside in degrees, its magnitude up to the kit's steering limit.
    phi: direction of the tilt in degrees (0 along a row, 90 across the rows); reduced modulo
        360, on a single-row array snapped to 0 or 180.
    polar: POLARIZATION member or value selecting the paths of dual-polarisation units; ignored
        on single-polarisation units. Default POLARIZATION.DUAL.
    mode: RF mode member; None for the current RF mode. Default None.
Returns:
    RetType: the device control's result. ERROR_BF_TESSEL when the kit table is not loaded or
    no kit is selected; ERROR_BF_BEAM for theta beyond the steering limit; ERROR_BF_GAIN from
    the dynamic-range check; ERROR_BF_PHASE when the phases cannot be computed. Refused with
    ERROR_METHOD_NOT_SUPPORT under custom calibration.)";

// Callers must go on with the returned tuple and not with their own arguments, since phi may have
// changed: 450 becomes 90, and on a single-row array it is snapped to 0 or 180. The kit is needed
// first because the steering limit for theta comes from it.
inline constexpr const char* kCheckBeam = R"(Check a beam request and normalise phi.

Args:
    mode: RF mode member.
    gain_db: gain in dB.
    theta: angle off broadside in degrees.
    phi: tilt direction in degrees.
    polar: POLARIZATION member, or None for one range.
Returns:
    RetType: OK with RetData (gain_db, theta, phi), phi normalised. ERROR_BF_TESSEL before the
    kit table stage or without a kit; ERROR_BF_BEAM for theta beyond the kit's steering limit;
    ERROR_BF_GAIN from the dynamic-range check.)";

// The indices are those of convertChainICCh(): on the four-board model [0][3][3] is the last
// element. Values may be negative or exceed 360; setDeviceControl() adds the offsets first and
// snaps afterwards, so rounding here would add a second error. The direction is not checked
// against the steering limit, which is the task of the beam check.
inline constexpr const char* kConvertAngleToPhaseMatrix =
    R"(Compute the phase of every element for a beam direction.

Args:
    theta: angle off broadside in degrees.
    phi: tilt direction in degrees.
Returns:
    RetType: RetData the phases in degrees [chain][IC][channel], neither reduced nor snapped.
    ERROR_BF_PHASE "exception" when no kit is selected or the frequency or spacing is
    unusable.)";

// The beams are stored first because external SPI control then picks among stored beams and would
// otherwise find old or empty entries. Firmware 1.2.9 or older has no beam memory, hence the
// refusal. The current state is checked before anything is sent, so asking twice for the same
// state costs no second beam upload.
inline constexpr const char* kSetFastParallelMode =
    R"(Switch fast parallel mode (stored beams under external SPI control) on or off.

Switching on first stores every beam of the beam table in the device, then turns on fast beam
mode and external SPI; switching off turns them off in reverse order. Nothing is sent when the
device already is in the requested state.

Args:
    toEnable: true to switch on, false to switch off.
Returns:
    RetType: OK when done. ERROR_FW_NOT_SUPPORT on firmware 1.2.9 or older; the beam table
    load's result; ERROR_BF_BEAM when a switching command fails or is refused. Refused with
    ERROR_METHOD_NOT_SUPPORT under custom calibration.)";

// The three switches count together: with two on and one off the answer is false, so false does
// not prove that every switch is off. The failure codes come without a usable state, so test the
// result before RetData.
inline constexpr const char* kGetFastParallelMode =
    R"(Whether the device is in fast parallel mode.

Returns:
    RetType: RetData true when the TDBS, FBS and external-SPI switches are all on.
    ERROR_FW_NOT_SUPPORT on firmware 1.2.9 or older; a failed query unchanged. Refused with
    ERROR_METHOD_NOT_SUPPORT under custom calibration.)";

// ---- models -----------------------------------------------------------------------------------

inline constexpr const char* kTavelModule =
    R"(The board-level beamformer Tavel and its 26, 28 and 39 GHz band classes.)";
// With a single IC, every board-level setting acts on all four channels. Operations named in
// TAVEL_DISABLED_METHODS are switched off for this class; ask isMethodDisabled() before using one
// inherited from the base driver.
inline constexpr const char* kTavel = R"(Driver of the board-level beamformer.

One board with one IC of four channels, driven through the register-level operations and the
manual TC setter setTCConfig(); a frequency change does not load beam tables.)";
// The band classes differ in starting frequency and default TC steps, and their texts come from
// bandDoc().
inline constexpr const char* kQuarnBrioModule =
    R"(The one-board beamformer QuarnBrio and its 26, 28 and 39 GHz band classes.)";
// The layout is (1, 1, 4), so board 1 and board -1 address the same four channels.
inline constexpr const char* kQuarnBrio =
    R"(Driver of the one-board beamformer: one board with one IC of four channels.)";
inline constexpr const char* kQuarnAltoModule =
    R"(The four-board beamformer QuarnAlto and its 26, 28 and 39 GHz band classes.)";
// Channels 1 to 4 belong to board 1, 5 to 8 to board 2, and so on up to 16. With a single chain,
// changing one channel through a raw setter sends the configuration of all four boards.
inline constexpr const char* kQuarnAlto = R"(Driver of the four-board beamformer.

Four boards with one IC of four channels each, all on one control chain.)";
// A band class's text: its family, starting frequency and default TC steps.
inline std::string bandDoc(const std::string& family, std::int64_t ghz,
                           const std::array<std::int64_t, 4>& tc) {
    // The sum starts with a std::string, so each + joins text; two literals side by side could not
    // be added. With family "F", 28 GHz and steps {1, 2, 3, 4} the text reads "F for the 28 GHz
    // band.", a blank line, then "Starts at 28 GHz with the default TC steps [1, 2, 3, 4] ...".
    // The array must be in _TCField order, as the labels are fixed. The result is returned by
    // value, so a pointer from c_str() is valid only while the caller keeps the string.
    return family + " for the " + std::to_string(ghz) + " GHz band.\n\nStarts at " +
           std::to_string(ghz) + " GHz with the default TC steps [" + std::to_string(tc[0]) + ", " +
           std::to_string(tc[1]) + ", " + std::to_string(tc[2]) + ", " + std::to_string(tc[3]) +
           "] (TXC, TXQ, RXC, RXQ) on every IC.";
}

// A wrong list leaves the old steps in place, but a refused line does not: the driver then holds
// steps the device did not take, and queryTCConfig() returns them while dynamic TC is off. Board 1
// means the first board; the chain index of setTCChainConfig() starts at 0.
inline constexpr const char* kSetTCConfig = R"(Set the four TC steps of one board by hand.

Meant for use while the device's dynamic TC is off; it is not checked.

Args:
    config: list [TXC, TXQ, RXC, RXQ] of integer steps 0 to 31.
    board: board number from 1. Default 1.
Returns:
    RetType: OK when the device replied 0. ERROR_BF_TC for a wrong list (nothing stored or
    sent) or a refused line (the steps stay stored).)";

// Because the tuple is read at each call, a change to TAVEL_DISABLED_METHODS takes effect without
// rebuilding anything.
inline constexpr const char* kGetDisabledMethods = R"(The operations this class switches off.

Returns:
    tuple: the names in TAVEL_DISABLED_METHODS, read at call time.)";

// This tests membership of the name only: a misspelled or unknown operation gives false, so false
// does not prove that the operation exists.
inline constexpr const char* kIsMethodDisabled = R"(Whether this class switches an operation off.

Args:
    method_name: the operation's name (text).
Returns:
    bool: true when the name is in TAVEL_DISABLED_METHODS.)";

}  // namespace orv::binding::drivers::quarn_docs
