/*
 * Holds the help texts of the driver base as constants that the binding code hands to pybind11,
 * which takes a plain const char* among a binding's extras as the docstring. The pointers refer to
 * string literals, which live as long as the program, and inline lets several binding sources
 * include them. In the raw literals, line breaks and indentation reach the reader as typed, so the
 * text starts right after the opening parenthesis to keep the summary on the docstring's first
 * line. Nothing ties a text to the behaviour it describes, so a change to an operation has to be
 * carried over by hand.
 */
#pragma once

// What help(), an editor and the stubs show for the driver base (orvcore.qexdev.device): one
// text per class and operation, given where register_device.cpp and the driver kit bind it.
namespace orv::binding::device_docs {

inline constexpr const char* kSn =
    "The instrument's serial number, as the driver was built with it.";
inline constexpr const char* kAddress =
    "The instrument's address: an IP text for the LAN, a port name for serial, or empty.";
inline constexpr const char* kDevtype = "The device type number the driver was built with.";
inline constexpr const char* kConnection =
    "The command link the driver sends through; assigning one replaces it.";
inline constexpr const char* kIsWebMode =
    "True when the driver talks through a web host's callback instead of its own link.";

// The argument list matches the default constructor of DriverBinding, where devinterface alone may
// be left out; a class bound with its own init can take other arguments.
inline constexpr const char* kDevice = R"(Base of every device driver.

Keeps the device's identity (sn, address, devtype), its connection, its initialisation stage
and its command table _cmd_list: every entry is callable as a method of its name, with no
argument or one argument sent after the command word, and the keyword user_delay for the
link. Built with (sn, address, devtype, connection, devinterface=None); the facade then calls
_instanceInit().)";

// The order carries meaning, because kCheckState answers for a stage or any later one. Both texts
// list the stages, so they must change together.
inline constexpr const char* kDevInitState = R"(Initialisation stage of a driver, in order.

ST_COMM (built, talking to the device), ST_DEV_INIT, ST_CALI_TABLE, ST_TESSEL_TABLE,
ST_INIT_OK (ready). Also known as State.)";

inline constexpr const char* kQEXDevType = R"(Device type of an instrument.

Built from the integer device type the instrument reports; the registry serves each type with
a driver class (getDevClassInfo).)";

// Classes bound through DriverBinding show kInitDevCmdDoc instead. Parent first matters here:
// entries added later can replace those already in the table.
inline constexpr const char* kInitDevCmd = R"(Register the base's command-table entries.

A driver's own version calls this first, then adds or replaces its entries.)";

inline constexpr const char* kInstanceInit =
    R"(Initialise a driver that defines no set-up of its own.

Args:
    is_custom_calibration: kept as _is_custom_calibration. Default False.
Returns:
    RetType: OK; the stage becomes ST_INIT_OK.)";

inline constexpr const char* kSendCMD = R"(Send a hand-built command line and read the reply.

Args:
    cmd: the command text, without line ending.
    rsp_type: RspType member telling how to read the reply. Default RspType.RSP_NONE.
    apply_sending: false lets a web connection collect the line into its batch; a local link
        ignores it. Default True.
Returns:
    RetType: RetData the reply converted by rsp_type; the link's failure unchanged.)";

// An unknown name is a KeyError here but an AttributeError in kEntryLookup, since Python's hasattr
// and getattr with a default recognise only the latter as a missing attribute.
inline constexpr const char* kInvoke = R"(Run a command-table entry without an argument.

Args:
    name: the entry's key in _cmd_list.
Returns:
    RetType: the entry's result. KeyError for a name the table does not hold.)";

inline constexpr const char* kQueryFWVer = R"(Read the firmware version ("QUERY_FW_VERSION").

Returns:
    RetType: RetData the version text; a failed query unchanged.)";

inline constexpr const char* kQueryHWVer = R"(Read the hardware version ("QUERY_HW_VERSION").

Returns:
    RetType: RetData the version text; a failed query unchanged.)";

inline constexpr const char* kReboot = R"(Ask the device to restart ("REBOOT"); no reply is read.

Returns:
    RetType: the send's result.)";

inline constexpr const char* kCheckFWVersion = R"(Whether the firmware is new enough.

Args:
    version: the oldest firmware version that will do, as text ("1.2.10").
Returns:
    RetType: OK when the firmware read at construction is at least version, else
    ERROR_FW_NOT_SUPPORT, logged.)";

// This is a test for equality, not for order as in the firmware and FPGA checks: hardware newer
// than every listed version is refused, and so is any version against an empty list.
inline constexpr const char* kCheckHWVersion = R"(Whether the hardware version is a supported one.

Args:
    versions: list of supported version texts.
    check_version: the version to test; None for the one read from the device. Default None.
Returns:
    RetType: OK when it equals one of versions, else ERROR_NOT_SUPPORT, logged.)";

inline constexpr const char* kCheckFPGAVersion = R"(Whether the FPGA is new enough.

The FPGA version is read ("GET_FPGA_VER") at the first call and kept once read.

Args:
    version: the oldest FPGA version that will do, as text.
Returns:
    RetType: OK when the FPGA is at least version, else ERROR_FW_NOT_SUPPORT, logged; a failed
    read unchanged (tried again next time).)";

// For example, a driver at ST_CALI_TABLE gives true for ST_DEV_INIT and false for ST_TESSEL_TABLE.
inline constexpr const char* kCheckState =
    R"(Whether the driver has reached an initialisation stage.

Args:
    stage: DevInitState member; stages run ST_COMM, ST_DEV_INIT, ST_CALI_TABLE,
        ST_TESSEL_TABLE, ST_INIT_OK.
Returns:
    bool: true when the driver is at that stage or past it.)";

inline constexpr const char* kGetCurrentDevClassInfo = R"(Where this driver's class lives.

Returns:
    tuple: (module name, class name) of the object's class.)";

// Phi has no negative values: a direction 10 degrees short of the azimuth axis is given as 350,
// not -10.
inline constexpr const char* kAzElToThetaPhi = R"(Convert azimuth and elevation into theta and phi.

Args:
    azimuth: degrees.
    elevation: degrees.
Returns:
    tuple: (theta, phi) in degrees, theta 0 to 90 from broadside, phi 0 to below 360.)";

// At theta 0 every phi names the same direction, broadside, so a phi given with it cannot be
// recovered by converting back.
inline constexpr const char* kThetaPhiToAzEl = R"(Convert theta and phi into azimuth and elevation.

Args:
    theta: angle from broadside in degrees.
    phi: direction in degrees, counted from the azimuth axis.
Returns:
    tuple: (azimuth, elevation) in degrees.)";

// The limits are magnitudes and so apply to both signs: az_max 60 allows azimuths from -60 to 60.
inline constexpr const char* kMaxThetaAtPhi =
    R"(The largest theta at a direction phi that stays within azimuth and elevation limits.

Args:
    az_max: largest magnitude of azimuth in degrees.
    el_max: largest magnitude of elevation in degrees.
    phi: direction in degrees.
Returns:
    float: theta in degrees.)";

inline constexpr const char* kEntryLookup =
    R"(A command-table entry of this driver, callable as a method.

The method takes no argument or one (its text follows the command word) and the keyword
user_delay for the link, and returns a RetType whose RetData is the reply converted by the
entry's reply type. AttributeError for a name the table does not hold.)";

inline constexpr const char* kDenyWhenCustomCalibration =
    R"(Method decorator: the wrapped operation does not run under custom calibration.

While the driver's _is_custom_calibration is true, a call answers ERROR_METHOD_NOT_SUPPORT
"<name> is not available while custom calibration is in use", logged. The wrapper keeps the
operation's name, text and signature.

Args:
    func: the driver operation to wrap.)";

inline constexpr const char* kGetDevClassInfo = R"(The driver class that serves a device type.

Args:
    dev_type: QEXDevType member or its integer value.
Returns:
    tuple: (module, class name), the module imported.)";

// The class is changed in place, name by name in the order given, and a name that is not a str
// raises TypeError when its turn comes. The class in the message is the decorated one, even when a
// subclass inherits the stub, because each stub keeps that class and reads its name at the call.
inline constexpr const char* kDisableMethods =
    R"(Class decorator switching the named operations off.

Each named operation of the decorated class is replaced by a stub that ignores its arguments
and returns ERROR_NOT_SUPPORT "<name> is not supported in <class>".

Args:
    *method_names: the operation names (text); no keyword arguments.
Returns:
    The decorator; applied to a class it returns that class.)";

}  // namespace orv::binding::device_docs
