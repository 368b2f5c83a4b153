/*
 * Keeps the help text for the shared Python types as compile-time constants, so registration code
 * passes a name instead of carrying prose. Texts for classes, properties and methods are separate
 * pointers: registerVersion gives ver to its class and verList to a property. Enumerations go
 * through a table instead, where enumDoc looks a class name up and returns its text or null. The
 * code holds no changing state and calls no Python, so it needs neither the GIL nor any order of
 * calls.
 */
#pragma once

#include <string_view>

// What help() shows for the shared types: orvcore.QEXUtils (the result, versions), the
// enumerations and records of orvcore.QEXPublic, and orvcore.QEXLogging.
namespace orv::binding::docs::shared {

// ---- RetType -----------------------------------------------------------------------------

inline constexpr const char* retType = R"(The result nearly every operation of the library returns.

Its text form is "[RetType] <code>" for OK without data, the data alone for OK with data,
and "[RetType] <code>, <message>" for any other code.

Args:
    ret: RetCode member: the outcome. Default RetCode.OK. An integer is refused.
    msg: Message for the caller, as a rule set only on failure or warning. Default None.
    data: The operation's data: number, text, truth value, list, dict, enum member or an
        object such as a link. Default None.

Raises:
    AttributeError: ``ret`` is not a RetCode member.)";

// The wording ties this to construction because name and value are fields of their own in
// PyRetType, beside RetCode. After reload brings in another code, they still describe the first
// one.
inline constexpr const char* retName = "Name of the code the result was constructed with.";
inline constexpr const char* retValue =
    "Integer value of the code the result was constructed with.";
// This is the enum member, not its integer: the constructor refuses an integer, while the JSON
// form carries the integer under this same key.
inline constexpr const char* retCode = "RetCode member: the outcome of the operation.";
// None marks absence, and empty text does not: toJson leaves the key out only for None.
inline constexpr const char* retMsg = "Message for the caller (text), or None.";
// The field is declared as a plain Python object, so data that JSON cannot represent comes to
// light in toJson, not when it is stored.
inline constexpr const char* retData = "The operation's data, or None.";

// The raw literal ends at the first closing parenthesis directly followed by a double quote, so
// the text must never contain that pair. Other quotes, braces and line breaks reach help() as
// typed.
inline constexpr const char* toJson = R"(Writes the result as one JSON object.

Returns:
    str: {"RetCode": <integer>, "RetMsg": ..., "RetData": ...}; "RetMsg" and "RetData" are
    left out when None.

Raises:
    TypeError: RetData holds a value JSON cannot represent.)";

// Since toJson omits None and a missing key keeps the held value, a round trip does not clear old
// fields: an object holding the message "x", reloaded from a result without one, still holds "x".
// The errors follow the stages of reading: [1] parses but is no object, so TypeError; {} is an
// object without the code, so KeyError.
inline constexpr const char* reload = R"(Updates the result in place from its JSON form.

A missing or null "RetMsg" or "RetData" keeps the value held; ``name`` and ``value`` are
not changed.

Args:
    value: JSON text of an object with "RetCode" (integer) and optionally "RetMsg" and
        "RetData".

Raises:
    ValueError: Not JSON, or a "RetCode" no member has.
    KeyError: No "RetCode".
    TypeError: The JSON value is not an object.)";

// ---- VER ---------------------------------------------------------------------------------

inline constexpr const char* ver = R"(A version comparator.

Compares as whole integer lists: "1.2.9" < "1.2.11", and "1.0" < "1.0.0". Its text form is
"v" and the parts, for example "v1.2.11". A VER is not hashable and compares only with
another VER.

Args:
    ver: Version string with 3~4 digits and separated by '.'. Every lower-case "v" is
        dropped; a part that is not an integer counts as 0. Another VER or any value is
        taken by its text. Default None.
    exclude_zero_patch: True (default): a fourth part 0 is left out of the text form
        (still compared).

Raises:
    AttributeError: Compared with something that is not a VER.)";

inline constexpr const char* verList =
    "The version's parts as integers, the source of every comparison.";

// ---- Logging -----------------------------------------------------------------------------

inline constexpr const char* logging = R"(The library's logging set-up.

Every service construction applies it: the log file "orv_core.log" under the log folder
(DEBUG and up, rotated by size) and the console (INFO and up), on the root logger, so every
named logger of the library (`library_loggers`) reaches both, and so do the host's own
warnings. The library's loggers are opened at DEBUG; the root logger's level is left as it is.

Class attributes read by each `applyLogger()`: `max_bytes` (the size at which the log file
is rotated, 50 MiB) and `backup_count` (how many rotated files are kept: "orv_core.log.1"
to "orv_core.log.5"). `max_bytes` 0 stops rotation; with `backup_count` 0 no rotated file
is kept, and past `max_bytes` the file is opened again at its path for each record, as
RotatingFileHandler does (a log file deleted or moved away is made anew).)";

// Replacing matters because every service construction applies the set-up: if handlers were added
// instead, three services would write each record three times. A changed log folder is picked up
// by the next call.
inline constexpr const char* applyLogger =
    R"(Installs the file and console handlers on the root logger and sets the library's loggers
to DEBUG.

Replaces the handlers an earlier call installed, so repeated calls do not repeat records.
The log file is "orv_core.log" in the current log folder, written by a `LogFileHandler` (a
`logging.handlers.RotatingFileHandler`).)";

// ---- Records of QEXPublic ----------------------------------------------------------------

inline constexpr const char* azElAngle = "A beam direction as azimuth and elevation, in degrees.";
inline constexpr const char* azimuth = "Azimuth in degrees.";
inline constexpr const char* elevation = "Elevation in degrees.";
// These two numbers cannot stand in for azimuth and elevation. At theta 0 the beam is on boresight
// whatever phi is.
inline constexpr const char* thetaPhiAngle =
    "A beam direction as theta (off boresight) and phi (around it), in degrees.";
inline constexpr const char* theta = "Theta in degrees, off boresight.";
inline constexpr const char* phi = "Phi in degrees, around boresight.";
// The IC's number is not among the arguments because it is the key under which bficConfig holds
// this record.
inline constexpr const char* bficIcConfig =
    R"(One IC's configuration of the dual-polarisation beamformer.

Args:
    enable: Whether the IC's channels are on.
    com_gain_db: Common gain in dB.
    ele_gain_db: Element gain in dB.
    phase_deg: Phase in degrees.)";
// Polarisation comes first, then the IC: tx["pol_1"][3] is the transmit setting of IC 3 on the
// first polarisation.
inline constexpr const char* bficConfig = R"(The beamformer's IC configurations.

Args:
    tx: {"pol_1"|"pol_2": {ic_id: BFICICConfig}} for transmit. Default {}.
    rx: The same for receive. Default {}.)";
// The tuple carries no names, so its order counts: (30, 90) is 30 degrees off boresight and 90
// around it.
inline constexpr const char* risDir = R"(A direction of the reconfigurable surface (a dict).

Keys:
    angle: (theta, phi) in degrees.
    distance: Distance in metres.)";
// Rows come first in module_mn: (2, 3) is two rows of three modules, six in all.
inline constexpr const char* risModuleConfig = R"(The surface's module description (a dict).

Keys:
    central_freq_mhz: Centre frequency in MHz.
    module: The module's own description.
    module_mn: Modules in rows and columns, (m, n).
    module_rotate: Optional rotation of each module.)";

// ---- Enumerations ------------------------------------------------------------------------

struct EnumDoc {
    // Must equal the class name exactly, including case and any leading underscore, as in
    // _RspType.
    std::string_view name;
    // A plain pointer to a literal: it is null-terminated and lives as long as the program, so it
    // can be handed on without a copy.
    const char* doc;
};

// Enumerations of the shared modules, the table module and the update module, by class name.
inline constexpr EnumDoc enumDocs[] = {
    {"RetCode",
     "Result codes of every RetType; the integers are shared with JSON results "
     "and the instruments. OK is 0, WARNING* codes are warnings, ERROR* failures."},
    {"DevInterface",
     "How an instrument is attached: LAN, COMPORT (serial) or USB; flags that "
     "combine with \"|\"."},
    {"ScanFilter",
     "Which scan entries getScanInfo reports: ALL, NONE, NORMAL (not in the "
     "boot loader) or DFU (in the boot loader only)."},
    {"RFMode", "The RF direction: TX (0) or RX (1)."},
    {"CellRFMode", "A dual-polarisation module's RF mode: TX (0), RX (1) or STANDBY (-1)."},
    {"POLARIZATION", "A beamformer's polarisation: HORIZON, VERTICAL or DUAL."},
    {"POLARIZATION_TYPE",
     "A polarisation port: POL_1, POL_2, POL_H, POL_V, POL_RC (right-hand "
     "circular), POL_LC (left-hand circular)."},
    {"POLAR_SYNTHESIS",
     "Polarisation synthesis of the dual-polarisation beamformer: FORWARD, "
     "BACKWARD, RIGHT_HAND_CIRCULAR, LEFT_HAND_CIRCULAR."},
    {"BeamType", "A beam-table entry: BEAM (gain and direction) or CHANNEL (per channel)."},
    {"DUT_SYSTEM_STATE", "An instrument's system state: NORMAL or SYS_ERROR."},
    {"UD_PLO", "Lock state of a converter's PLO: LOCK or UNLOCK."},
    {"UD_REF", "A converter's reference clock: INTERNAL, EXTERNAL, or UNLOCK."},
    {"UDFreq", "The frequencies of an up/down converter: IFFreq, UDFreq (LO), RFFreq."},
    {"UDState",
     "Positions in the converter box's state string: PLO_LOCK, CH1, CH2, OUT_10M, "
     "OUT_100M, SOURCE_100M, LED_100M, PWR_5V, PWR_9V; NO_SET when not set."},
    {"RVMState",
     "Status items of the converter module: SYSTEM, PLO_LOCK, REF_LOCK, or ALL; "
     "flags."},
    {"RVM_SYS", "The converter module's system status: NORMAL or ERROR."},
    {"IPMode", "How an instrument gets its IP address: DHCP or STATIC."},
    {"FBSMode", "Fast beam steering mode: FULL_GAIN_PHASE."},
    {"_RspType",
     "Reply types: how a link turns the instrument's reply into RetData. "
     "RSP_NONE: no reply; RSP_STRING: text; RSP_INT: integer; RSP_BOOL: truth "
     "value; RSP_LIST: a byte-string command, the reply as text."},
    {"_CLC_STAT", "Fields of the operating-status reply (\"STAT:OPER?\"), by position."},
    {"QEXDevType",
     "Device types of the instrument family, as the scan lines and initDev "
     "carry them."},
    {"DevInitState",
     "Initialisation stages of a driver, in order: ST_COMM, ST_DEV_INIT, "
     "ST_CALI_TABLE, ST_TESSEL_TABLE, ST_INIT_OK."},
    {"BTModeFilter", "Which modes a batch beam export covers: TX, RX or ALL; flags."},
    {"BTSetOption",
     "What a batch beam import does: VALIDATE, GET, SAVE, REPLACE_ALL, and the "
     "web host's combinations UI_IMPORT, UI_EXPORT, UI_SAVE_UPSERT, "
     "UI_SAVE_REPLACE; flags."},
    {"BTField", "Top-level keys of a beam-table file."},
    {"BTBeamField", "Keys of one beam in a beam-table file."},
    {"TesselField", "Keys of an antenna kit in a kit table file."},
    {"_DFU_TYPE", "How a firmware image is delivered: STM_TFTP or ARDUINO."},
    {"_DFU_HEADER", "Keys of a signed firmware container's JSON header (lower-case names)."},
};

// Scans from the top and returns the first match, so a second entry with the same name would never
// be reached. "RFMode" passes three entries and matches the fourth.
inline const char* enumDoc(std::string_view name) {
    for (const EnumDoc& entry : enumDocs) {
        // Compares whole contents, not addresses, so "RFMode" does not match "CellRFMode".
        if (entry.name == name) return entry.doc;
    }
    // Null means that no entry exists. Callers must test for it before building a std::string from
    // the result.
    return nullptr;
}

}  // namespace orv::binding::docs::shared
