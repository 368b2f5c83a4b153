/*
 * Holds the help texts of the converter family as string constants, which converter.cpp hands to
 * pybind11 as it registers the classes, operations and enumerations. Nothing here affects how a
 * driver behaves, so a change in a default, a unit, a result or an error has to be carried into
 * these texts by hand. Operations bound under an underscored name have no text here. Raw literals
 * keep line breaks and quotes as typed, so the layout below is the layout help() is given.
 */
#pragma once

// What help() shows for orvcore.qexdev.DevFreqShifter (the up/down converter module) and
// orvcore.qexdev.DevOstrel (the LAN converter box).
namespace orv::binding::docs::converter {

// With numbers: a UD frequency of 30000000 kHz and an IF of 2000000 kHz go with an RF of 28000000
// kHz (UD - IF) or 32000000 kHz (UD + IF).
inline constexpr const char* udConverter = R"doc(Driver of the up/down converter module.

Shifts a signal between an RF and an IF frequency with a local oscillator, the UD frequency:
RF = UD - IF or RF = UD + IF. Frequencies at this interface are in kHz.

Args:
    sn, address, devtype, connection, devinterface: The facade's values, by position only;
        devinterface is optional.

Raises:
    TypeError: Another number of arguments, or a keyword.)doc";

inline constexpr const char* getRecommendLO = R"doc(Retired; getInjectionLO takes its place.

Args:
    freq_rf, freq_if, bandwidth: Not used.

Returns:
    RetType: Always ERROR_METHOD_NOT_SUPPORT "getRecommendLO is deprecated".)doc";

// For freq_rf 28000000 and freq_if 5000000 the result is LSI 23000000.0 and HSI 33000000.0. Both
// are plain arithmetic, so neither is checked against what the module can reach.
inline constexpr const char* getInjectionLO =
    R"doc(The two UD frequencies that convert an RF frequency to an IF frequency.

Sends nothing.

Args:
    freq_rf: RF frequency in kHz.
    freq_if: IF frequency in kHz.

Returns:
    RetType: OK; RetData is {"LSI": freq_rf - freq_if, "HSI": freq_rf + freq_if} in kHz (floats).)doc";

// bindBox does not bind this operation again, so help() on the box shows this same text; that is
// why it also names the box's refusal.
inline constexpr const char* getUDFreqLimit =
    R"doc(Reads the lowest and highest UD frequency the module can reach ("GET_LO_CAPABILITY").

Returns:
    RetType: RetData is {"IFFreq": ..., "UDFreq": {"min": kHz, "max": kHz}, "RFFreq": the
    same}. A failed query comes back unchanged; ERROR_METHOD_NOT_SUPPORT on the converter box;
    ERROR_DEV_NOT_INIT before the set-up ran.)doc";

// This is the range that setUDFreq's text refers to for freq_ud, not the wider question of
// capability that getUDFreqLimit answers. The box inherits this text too.
inline constexpr const char* getUDFreqRange =
    R"doc(Reads the UD frequency range currently available on the module ("GET_LO_RANGE").

Returns:
    RetType: RetData is {"IFFreq": ..., "UDFreq": {"min": kHz, "max": kHz}, "RFFreq": the
    same}. A failed query comes back unchanged; ERROR_METHOD_NOT_SUPPORT on the converter box;
    ERROR_DEV_NOT_INIT before the set-up ran.)doc";

// The two zeros keep the result's keys the same as in the other frequency queries; they are not
// readings. The box has a text of its own, ostrelGetUDFreq.
inline constexpr const char* getUDFreq = R"doc(Reads the UD frequency currently set ("GET_LO_FREQ").

Returns:
    RetType: RetData is {"UDFreq": kHz, "RFFreq": 0, "IFFreq": 0} (0 when the module reports
    none). A failed query comes back unchanged; a reply that cannot be read gives ERROR_CMD
    "Exception".)doc";

// For freq_ud 24000000 and freq_if 4000000 the equation admits freq_rf 20000000 or 28000000. With
// freq_rf and freq_if both at their default of 0, the equation as written holds just for freq_ud
// 0. A caller should not take WARNING_HARMONIC for a refusal, since the frequency has been set by
// then.
inline constexpr const char* setUDFreq = R"doc(Sets the UD frequency.

Unless forced, first checks the frequency equation (freq_rf = freq_ud - freq_if or
freq_ud + freq_if) and the harmonic check (getHarmonic).

Args:
    freq_ud: UD frequency in kHz, within getUDFreqRange.
    freq_rf: RF frequency in kHz. Default 0.
    freq_if: IF frequency in kHz. Default 0.
    bandwidth: Signal bandwidth in kHz. Default 100000.
    forceSend: True skips both checks. Default False.

Returns:
    RetType: OK without data; WARNING_HARMONIC with the harmonic warning as RetMsg and True
    as RetData when the IF is near a harmonic (the frequency is set all the same).
    ERROR_FREQ_EQUATION "Frequency equation error !" (nothing sent); a range refusal;
    ERROR_PLO_CRC "PLO response CRC error"; the module's status code; ERROR_CMD "exception".)doc";

// Worked example: freq_ud 8000000 and bandwidth 100000 give centres 1000000, 2000000, 4000000 and
// 8000000, each with 120000 to either side. An IF of 1120000 is the upper end of the first window
// and hits; 1120001 does not, as the next window starts at 1880000. The code is OK either way, so
// the answer has to be read from RetData.
inline constexpr const char* getHarmonic =
    R"doc(Tells whether the IF lies near UD/8, UD/4, UD/2 or the UD frequency itself.

A window is the centre plus and minus (bandwidth + 20000) kHz, both ends included. Sends
nothing.

Args:
    freq_ud: UD frequency in kHz.
    freq_if: IF frequency in kHz.
    bandwidth: Signal bandwidth in kHz.

Returns:
    RetType: Always OK. RetData True with RetMsg "Harmonic warning <LO:..,IF:..> by IF range:
    (low, high)" on a hit, otherwise False.

Raises:
    TypeError: An argument is not a number.)doc";

// RVMState.PLO_LOCK | RVMState.REF_LOCK, for instance, gives a dict of two keys, without SYSTEM.
// An unreadable reply leaves as an exception and not as a RetType, so a caller has both to deal
// with.
inline constexpr const char* getUDState = R"doc(Reads the module's state items.

Args:
    item: RVMState member, a combination with "|", or its value: SYSTEM, PLO_LOCK,
        REF_LOCK or ALL. Default RVMState.ALL.
    returnIntState: True gives integer values instead of members. Default False.

Returns:
    RetType: RetData is {"SYSTEM": RVM_SYS, "PLO_LOCK": UD_PLO, "REF_LOCK": UD_REF} with the
    requested items only. A failed status command comes back unchanged.

Raises:
    ValueError: A reply that is not a decimal integer.)doc";

// In kHz, 10000 is 10 MHz and 100000 is 100 MHz. The EXTERNAL list is also what setRefSource's
// text gives as the choice for ext_ref_freq.
inline constexpr const char* getRefFrequencyList =
    R"doc(The reference frequencies a source supports, in kHz.

Args:
    source: UD_REF member or its value.

Returns:
    RetType: OK; RetData is [10000, 100000] for INTERNAL, [10000] for EXTERNAL.

Raises:
    ValueError: No UD_REF member has that value.)doc";

// A freq of 0 is a regular answer, not a failed read; failure shows in the result's code.
inline constexpr const char* getRefConfig =
    R"doc(Reads the module's reference configuration ("GET_REF_CONFIG").

Args:
    returnIntSource: True gives the source as an integer. Default False.

Returns:
    RetType: RetData is {"source": UD_REF, "freq": kHz} (freq 0 when the internal reference
    is not put out). A failed query comes back unchanged.)doc";

// The default ext_ref_freq of 0 is not in the list given for EXTERNAL, so a switch to the external
// source has to name 10000. With timeout 0 an OK tells that the commands went through, not that
// the module is locked.
inline constexpr const char* setRefSource =
    R"doc(Switches the reference source and, if asked, waits until the module is locked to it.

Args:
    source: UD_REF member or its value.
    ext_ref_freq: External reference frequency in kHz, one of getRefFrequencyList(EXTERNAL);
        ignored for the internal source. Default 0.
    timeout: Lock wait in seconds; 0 (default) does not wait.

Returns:
    RetType: OK without data. ERROR_FREQ_RANGE "<source> reference source freq is not
    supported!"; ERROR_REF_CHANGE "Reference source changing timeout for <t>s"; a failed
    command's result.)doc";

// False has two meanings here, output off or external source in use; getFullRefSourceStatus
// reports the source beside it and so tells them apart.
inline constexpr const char* getOutputReference =
    R"doc(Reads whether the internal reference is put out to other equipment.

Returns:
    RetType: RetData True or False (always False while locked to an external reference). A
    failed configuration read comes back unchanged.)doc";

// Switching on needs the frequency spelled out, as in setOutputReference(True, 10000): the default
// of 0 is neither of the two accepted values and serves for switching off.
inline constexpr const char* setOutputReference = R"doc(Switches the reference output on or off.

Args:
    output: True switches on.
    ref_freq: Output frequency in kHz, 10000 or 100000 when switching on; ignored when
        switching off. Default 0.

Returns:
    RetType: OK without data. ERROR_UD_STATE "Not allow output from external reference
    source." while locked to an external reference; ERROR_FREQ_RANGE for another frequency;
    a failed command's result.)doc";

inline constexpr const char* getFullRefSourceStatus =
    R"doc(The configured source, whether the internal reference is put out, and the frequency.

Returns:
    RetType: RetData is {"source": UD_REF, "output": bool, "freq": kHz}. A failed
    configuration read comes back unchanged.)doc";

// ---- The LAN converter box ---------------------------------------------------------------

inline constexpr const char* ostrel = R"doc(Driver of the LAN converter box.

A UDConverter with its own UD frequency query, a nine-item state string and the box's static
IP address. Frequencies are in kHz.

Args:
    sn, address, devtype, connection: The facade's values, by position only.

Raises:
    TypeError: A keyword argument.)doc";

inline constexpr const char* queryStaticIP = R"doc(Reads the box's static IP address.

Needs firmware 3.0.2.2 or newer.

Returns:
    RetType: RetData is the address as text. ERROR_FW_NOT_SUPPORT "This FW ver: ... not
    support query Static IP, please upgrade to v3.1.0 or later." (nothing sent).)doc";

// With reboot False a reboot follows the reset, so the result handed back can be the reboot's;
// with True one command word covers both.
inline constexpr const char* resetStaticIP =
    R"doc(Resets the box's static IP address to its default.

Needs firmware 3.0.2.2 or newer.

Args:
    reboot: True lets the box reboot itself ("RESET_STATIC_IP_REBOOT"); False resets and then
        reboots through the driver. Default False.

Returns:
    RetType: The last command's result; ERROR_FW_NOT_SUPPORT on older firmware (nothing
    sent).)doc";

// The prefix keeps this apart from the module's getUDFreq text, which lives in the same namespace.
inline constexpr const char* ostrelGetUDFreq =
    R"doc(Reads the UD frequency currently set in the box.

Returns:
    RetType: RetData is {"UDFreq": kHz, "RFFreq": 0, "IFFreq": 0}. A failed query comes back
    unchanged; any other failure gives ERROR_CMD "Exception".)doc";

// The shape of RetData depends on `item`: a dict for NO_SET, a bare integer for a single item.
inline constexpr const char* ostrelGetUDState = R"doc(Reads the box's state string.

Args:
    item: UDState member or its value: PLO_LOCK, CH1, CH2, OUT_10M, OUT_100M, SOURCE_100M,
        LED_100M, PWR_5V, PWR_9V, or NO_SET (default) for all.

Returns:
    RetType: RetData is the dict of all items for NO_SET, else the item's integer.
    ERROR_UD_STATE for a state string that cannot be read; ERROR_PLO_UNLOCK "PLO unlock for
    <t>s" when the PLO stays unlocked for 3 s; a failed query comes back unchanged.

Raises:
    ValueError: An integer item that no UDState member has.)doc";

// Since a dict must hold all nine names, several items are best changed by taking the dict from
// getUDState(), altering it and passing it back whole.
inline constexpr const char* setUDState = R"doc(Sets the box's state: all items, or one.

Args:
    newState: With NO_SET, a dict holding all nine item names; else the item's new value
        (for SOURCE_100M a UD_REF member or value).
    item: UDState member or its value. Default UDState.NO_SET.

Returns:
    RetType: RetData is the whole state dict as the box reports it afterwards.
    ERROR_UD_STATE "SetUDState exception" for a value or item that cannot be used; the state
    check's refusals (ERROR_UD_STATE, ERROR_PLO_UNLOCK).)doc";

// ---- Enumerations ------------------------------------------------------------------------

inline constexpr const char* sideBand =
    "Side band of a conversion: LOWER_SIDE_BAND (0) or UPPER_SIDE_BAND (1).";
// Each index joins a source with a frequency. The two literals are one string to the compiler, so
// the space that ends the first is needed.
inline constexpr const char* refType =
    "The module's reference configuration index: INTERNAL (0), INTERNAL_OUT_10M (1), "
    "INTERNAL_OUT_100M (2), EXTERNAL_IN_10M (3), EXTERNAL_IN_100M (4).";

}  // namespace orv::binding::docs::converter
