/*
 * Supplies help text as constants, each pointing to a literal that lives as long as the program.
 * The controller texts describe two ways to fail: a refused value or failed command comes back as
 * a RetType, while a wrong Python type or unreadable text raises where a Raises section says so.
 * Patterns keep one shape throughout, a list of rows of 0 and 1, which the generator returns and
 * setRISPattern takes. The quoted messages, codes and ranges repeat driver behaviour, so they have
 * to change together with it.
 */
#pragma once

// What help() shows for orvcore.qexdev.DevMetasurface (the reconfigurable surface's controller)
// and orvcore.qexdev.surface_phase_synth (its phase pattern generator).
namespace orv::binding::docs::surface {

// The literal ends only at the closing parenthesis followed by doc and a quote, so quotes and
// parentheses inside need no escaping. Line breaks and indentation reach the reader exactly as
// typed.
inline constexpr const char* risController =
    R"doc(Driver of the reconfigurable surface's controller.

Up to four surface modules, one per port ("1"~"4"); a module pattern is a list of rows of 0
and 1, one per element. Construction reads the module description.

Args:
    sn, address, devtype, connection, devinterface: The facade's values, by position only;
        devinterface is optional.

Raises:
    TypeError: Another number of arguments, or a keyword.)doc";

inline constexpr const char* risRdtool = R"doc(The surface controller of the RD tool.

A RISController with one built-in 28000 MHz module "1"; getNetInfo is not supported.)doc";

// ---- Module description and network ------------------------------------------------------

inline constexpr const char* getRISModuleInfo =
    R"doc(Reads the module description and rebuilds the driver's module table.

Returns:
    RetType: RetData is {"<port>": module record}. ERROR_RIS_MODULE "No module information
    found, please check module connection"; a failed query comes back unchanged.)doc";

// On the RD tool the refusal is returned, not raised, so code serving both controllers has to test
// the result's code before using RetData.
inline constexpr const char* getNetInfo = R"doc(Reads the controller's network settings.

Returns:
    RetType: RetData is the network-information record. On RISRdtool always
    ERROR_METHOD_NOT_SUPPORT "Not support for getting network info on RD Tool".)doc";

inline constexpr const char* setIPMode = R"doc(Sets how the controller gets its IP address.

Args:
    ip_mode: IPMode member or its value: DHCP (0) or STATIC.

Returns:
    RetType: The command's code and message, RetData None. ERROR_INVALID_PARAMETER "Invalid IP
    mode: ..." for a value no IPMode member has; nothing is sent then.)doc";

// Two faults end differently: the number 255 is not text and raises TypeError, while "255.255.0"
// is text with only three numbers and returns ERROR_INVALID_PARAMETER.
inline constexpr const char* setSubnetMsk = R"doc(Sets the controller's subnet mask.

Args:
    mask: Dotted text of four numbers, e.g. "255.255.255.0".

Returns:
    RetType: The command's code and message, RetData None. ERROR_INVALID_PARAMETER "Invalid
    subnet mask: ..." for a malformed mask; nothing is sent then.

Raises:
    TypeError: mask is not text.)doc";

// Malformed text is the one refusal named here; the text promises no comparison of the gateway
// with the subnet mask.
inline constexpr const char* setGateway = R"doc(Sets the controller's gateway address.

Args:
    gateway: Dotted text of four numbers.

Returns:
    RetType: The command's code and message, RetData None. ERROR_INVALID_PARAMETER "Invalid
    gateway: ..." for a malformed address; nothing is sent then.

Raises:
    TypeError: gateway is not text.)doc";

// ---- Ports and pattern memory ------------------------------------------------------------

inline constexpr const char* getPort = R"doc(Reads the selected port ("GET_RIS_CHANNEL").

Needs firmware 0.1.0.6 or newer.

Returns:
    RetType: RetData is the reply text (the port number, not converted); the firmware
    check's refusal.)doc";

// Being within 1~4 is not enough: if the controller described only modules 1 and 2, then 3 is
// refused with "Invalid module number: 3.". There is no default here, and 0 does not mean the
// selected port as it does in the memory calls.
inline constexpr const char* selectPort = R"doc(Selects the port of a module ("SET_RIS_CHANNEL").

Needs firmware 0.1.0.6 or newer.

Args:
    module_number: Module number, 1~4, one the controller described.

Returns:
    RetType: The command's result. ERROR_INVALID_PARAMETER "Invalid module number: <n>.";
    the firmware check's refusal.)doc";

// With the default, the module that gets erased depends on which port was selected earlier, so
// pass a number when the target matters.
inline constexpr const char* clearMemoryPatterns =
    R"doc(Erases all stored patterns of a module ("ERASE_PATTERN_ROM").

Needs firmware 0.1.0.6 or newer.

Args:
    module_number: Module number; None or 0 (default) keeps the selected port.

Returns:
    RetType: The command's result; the module-number check's or firmware check's refusal.)doc";

// Checking comes before erasing because override is on by default: a bad entry found later would
// already have cost the old contents. A failed command is different. If the second of three
// entries fails, the first stays stored, the third is not written, and the erased patterns are
// gone. A pattern of 128 bytes takes 256 hex digits.
inline constexpr const char* setMemoryPatterns = R"doc(Stores patterns in a module's pattern memory.

Needs firmware 0.1.0.6 or newer. Every entry is checked before anything is sent or erased.

Args:
    pattern_dict: {"<index>": hex pattern text of 128 bytes}, index 0~32767.
    override: True (default) erases the memory first.
    module_number: Module number; None or 0 (default) keeps the selected port.

Returns:
    RetType: OK without data. ERROR "Invalid patterns index"; ERROR_INVALID_PARAMETER
    "Pattern for index <i> must be 128 bytes ..."; the first failed command's result
    (entries before it stay stored); the firmware or module-number check's refusal.

Raises:
    TypeError: pattern_dict is not a dict.
    ValueError: An empty dict or a pattern that is not hex text.)doc";

// The two failures differ. For [3, 5, 9], a pointer that cannot be set to 5 still gives a result
// with keys "3" and "9", but a failed data read at 5 ends the call with that failure. Compare the
// returned keys with the requested ones. Reading works by moving the memory pointer, so a position
// set earlier does not survive.
inline constexpr const char* getMemoryPatterns = R"doc(Reads stored patterns of a module.

Needs firmware 0.1.0.6 or newer.

Args:
    indexs: List of indexes, 0~32767. Default [0].
    module_number: Module number; None or 0 (default) keeps the selected port.

Returns:
    RetType: RetData is {"<index>": pattern text}; an index whose pointer cannot be set is
    left out. ERROR "Invalid patterns index"; a failed data read ends the call with its
    result.)doc";

inline constexpr const char* getMemoryPointer = R"doc(Reads a module's pattern-memory pointer.

Needs firmware 0.1.0.6 or newer.

Args:
    module_number: Module number; None or 0 (default) keeps the selected port.

Returns:
    RetType: RetData is the reply text; the command's or a check's refusal.)doc";

// The range holds 32768 positions, so 32767 is the last valid index and 32768 is refused.
inline constexpr const char* setMemoryPointer = R"doc(Moves a module's pattern-memory pointer.

Needs firmware 0.1.0.6 or newer.

Args:
    index: Memory index, 0~32767.
    module_number: Module number; None or 0 (default) keeps the selected port.

Returns:
    RetType: The command's result. ERROR "Invalid patterns index"; a check's refusal.)doc";

// A bad index gives ERROR_INVALID_PARAMETER "Invalid pattern index" here, but ERROR "Invalid
// patterns index" in the pointer and read calls. Callers matching on code or message have to treat
// them separately.
inline constexpr const char* applyMemoryPatternToAnt =
    R"doc(Loads a stored pattern into a module's antenna ("LOAD_PATTERN_ID").

Needs firmware 0.1.0.6 or newer. LoadPatternFromMemory is its older name.

Args:
    index: Memory index, 0~32767.
    module_number: Module number; None or 0 (default) keeps the selected port.

Returns:
    RetType: The command's result. ERROR_INVALID_PARAMETER "Invalid pattern index"; a
    check's refusal.)doc";

// The reply stays text, so a loaded index of 12 arrives as "12" and needs converting before it is
// compared with a number.
inline constexpr const char* getLoadedId =
    R"doc(Reads the index of the pattern loaded into the antenna.

Needs firmware 0.1.0.6 or newer.

Returns:
    RetType: RetData is the reply text; the firmware check's refusal.)doc";

// ---- Patterns and steering ---------------------------------------------------------------

inline constexpr const char* setRISPattern = R"doc(Writes module patterns to the surface.

Args:
    module_pattern: One module pattern (for module 1) or {module_number: pattern}; a pattern
        is a list of rows of 0 and 1 of the module's antenna size.

Returns:
    RetType: OK with RetData None when every module was written, else the first failed
    transfer's result (the other modules are still written). ERROR_CMD_PARAM "Module <n>'s
    Pattern size: ... is NOT equal to antenna size: ..." (earlier modules stay written) or
    "No module pattern given"; a failed port selection.)doc";

// A failed read does not show in the code, which is OK either way; it shows only as a missing
// module. The type of RetData varies too, so check whether it is a list or a dict before indexing.
inline constexpr const char* getRISPattern = R"doc(Reads module patterns back.

Args:
    module: Module number or a list of them. Default 1.

Returns:
    RetType: OK; RetData is the pattern when one module yields one, else
    {module_key: pattern}; a module whose read fails is left out.)doc";

// The frequency is given in MHz here but the generator takes Hz, so 28000 here corresponds to
// 28000000000 there. Both theta checks come before any transfer: a reflection theta of 75 leaves
// the surface as it was. A failure during writing can leave some modules with the new pattern and
// others with the old one.
inline constexpr const char* setRISAngle =
    R"doc(Points the surface: from a feed direction to a reflection direction.

Computes the module patterns with surface_phase_synth and writes them with setRISPattern.

Args:
    incident: RIS_Dir of the feed: "angle" (theta, phi) in degrees, theta 0~60, and
        "distance" in metres.
    reflection: RIS_Dir of the target, theta 0~60.
    module_config: RIS_ModuleConfig: "central_freq_mhz", "module", "module_mn" and an
        optional "module_rotate".
    save: Accepted and ignored. Default False.

Returns:
    RetType: setRISPattern's result. ERROR_CMD_PARAM "Invalid incident theta: ...",
    "Invalid reflection theta: ..." or for a module layout the controller does not have;
    nothing is sent then.)doc";

// Row starts follow the driver size, not the antenna width. With a driver size of 16 bits, row 2
// starts at bit 32, which is hex digit 8, even if the antenna has fewer than 16 columns. An
// unknown module returns a RetType instead of a list, so test the type first.
inline constexpr const char* hexPatternToIntMatrix =
    R"doc(Turns a module's hex pattern text into its pattern.

Args:
    module_number: Module number the controller described.
    hex_pattern: Hex text (either case, no "0x"); rows lie driver-size bits apart.

Returns:
    list: Rows of 0 and 1 of the module's antenna size; a RetType ERROR_INVALID_PARAMETER
    "Invalid module number: <n>." for an unknown module.

Raises:
    TypeError: hex_pattern is not text, or module_number is no number.
    ValueError: A character that is not hex.)doc";

// The reply is parsed as an integer: "0" gives no True, "1" and "2" both do, and a word such as
// "on" raises ValueError.
inline constexpr const char* getFastParallelMode =
    R"doc(Reads whether the external SPI control (fast parallel mode) is on.

Returns:
    RetType: The command's code and message; RetData True when the reply is a non-zero
    integer.

Raises:
    ValueError: The reply is not an integer.)doc";

// Python truth rules apply, so the non-empty text "0" switches the mode on; pass a bool or a
// number.
inline constexpr const char* setFastParallelMode =
    R"doc(Switches the external SPI control (fast parallel mode) on or off ("SET_EXT_SPI").

Args:
    toEnable: Truth value.

Returns:
    RetType: The command's result.)doc";

// Module number 0 is refused only for switching on.
inline constexpr const char* setFindMe = R"doc(Makes a module show itself, or stops it.

Args:
    isEnable: Truth value.
    module_number: Module number the controller described; not 0 when switching on.

Returns:
    RetType: The command's result. ERROR_INVALID_PARAMETER "Invalid module number" or the
    module-number check's refusal; the hardware check's refusal. Nothing is sent then.)doc";

// ---- Phase pattern generator -------------------------------------------------------------

inline constexpr const char* synth = R"doc(Surface phase pattern generator.

The 1-bit element states of a reconfigurable surface from the frequency and the feed and
reflection geometry.)doc";

// The lower bound is applied last. For n = 5, minn = 10, maxn = 3, the upper bound gives 3 and the
// lower bound then lifts it to 10.
inline constexpr const char* clip = R"doc(n held within [minn, maxn]; minn wins when minn > maxn.

Args:
    n: The value.
    minn: Lower bound.
    maxn: Upper bound.)doc";

// The result is the speed of light divided by the frequency: 28000000000 Hz gives about 0.0107 m.
// Passing MHz by mistake gives a value a million times too large.
inline constexpr const char* getWaveLen = R"doc(The wavelength in metres of a frequency in Hz.

Args:
    freq_hz: Frequency in Hz.

Raises:
    ZeroDivisionError: freq_hz is 0.)doc";

// One turn takes [[1, 2, 3], [4, 5, 6]] to [[3, 6], [2, 5], [1, 4]]: the last column becomes the
// first row. With n <= 0 the caller gets its own list back, so changing the result changes the
// input.
inline constexpr const char* rotatePattern90 =
    R"doc(The pattern turned counter-clockwise by n quarter turns.

r rows of c values become c rows of r values; the cells are shared, not copied.

Args:
    pattern: A list of rows.
    n: Number of quarter turns. Default 1; n <= 0 returns the same list.

Raises:
    TypeError: pattern is not a list, or n not an integer.)doc";

// Units are mixed: distances are in metres, but spacing and edge gaps are in millimetres, so 5 mm
// has to count as 0.005 m when they are combined. For a module_mn of (2, 2) the list holds four
// patterns: top left, top right, bottom left, bottom right.
inline constexpr const char* calcMath = R"doc(Module patterns of a surface, computed without numpy.

Args:
    ptn_config: {"freq_hz": Hz, "incident": {"angle": (theta, phi) deg, "distance": m},
        "reflection": the same, "element_spacing": (dx, dy) mm, "module_mn": (M, N),
        "antenna_size": (rows, cols), "edge_gap_size": (L, R, U, D) mm}.
    save: Accepted and ignored. Default False.
    plot: True requires matplotlib to load; nothing is drawn. Default False.

Returns:
    list: M x N module patterns, the top row of modules first, each left to right; a pattern
    is rows of 0 and 1.

Raises:
    KeyError: A missing key.
    ModuleNotFoundError: plot is true and matplotlib is missing.)doc";

inline constexpr const char* calcNumpy = R"doc(Module patterns of a surface, computed with numpy.

Args:
    ptn_config: As for calc_math.
    save: Accepted and ignored. Default False.
    plot: True requires matplotlib to load; nothing is drawn. Default False.

Returns:
    list: M x N module patterns as calc_math gives them.

Raises:
    KeyError: A missing key.
    ModuleNotFoundError: numpy (or, with plot, matplotlib) is missing.)doc";

// The choice of library is strict: asking for numpy where it is missing raises instead of falling
// back to the plain computation.
inline constexpr const char* calc = R"doc(Module patterns of a surface.

Args:
    ptn_config: As for calc_math.
    using_numpy: True computes with numpy.
    save: Accepted and ignored.
    plot: True requires matplotlib to load; nothing is drawn.

Returns:
    list: M x N module patterns as calc_math gives them.

Raises:
    KeyError: A missing key.
    ModuleNotFoundError: A library that is asked for is missing.)doc";

inline constexpr const char* convertCsv =
    R"doc(Writes a CSV grid of integers as the text form of a list of integer rows.

Args:
    input_path: Path of the CSV file.
    output_path: Path of the text file to write.)doc";

}  // namespace orv::binding::docs::surface
