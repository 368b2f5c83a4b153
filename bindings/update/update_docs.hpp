/*
 * Holds the docstrings as C string constants, apart from the binding code that passes them to
 * pybind11. Besides describing the calls, the texts state what callers may rely on: argument
 * types, defaults, result codes and exceptions. Defaults are written out by hand here, while the
 * FPGA bindings take theirs from constants such as kFpgaPort, so a changed default has to be
 * edited in both places.
 */
#pragma once

// What help() shows for the firmware updater (orvcore.QEXDFU) and the FPGA programmer
// (orvcore.QEXFpga).
namespace orv::binding::docs::update {

// ---- Firmware update ---------------------------------------------------------------------

inline constexpr const char* dfu = R"(Firmware update of one instrument.

Loads a bare ".bin" image or a signed ".tbin" container (from a path or an http(s) URL),
checks it against the target (checkDFUHeader), switches a running instrument into its
boot loader (setToDFUMode), sends the image by TFTP (transmit) and reads the new version
back (waitAndVerify); processDFUInDFUMode does the last three for an instrument already in
its boot loader. Constructing sends nothing.

Args:
    dfu_dev_info: {"sn": serial number, "address": IP address, "dev_type": device type,
        ...}, as the scan reports the instrument.
    comm_serv: A QEXCommService to reach the running instrument through. Default None:
        one is made when needed.

Raises:
    KeyError: A required key of ``dfu_dev_info`` is missing.)";

// An image that does not fit is an ordinary result, whereas an argument of the wrong type raises,
// so callers have to test the RetType as well. For a bare ".bin" OK means loaded, not matched
// against the target.
inline constexpr const char* checkDFUHeader = R"(Loads an image and checks it fits the target.

A container's device types, digests, and hardware and boot-loader version windows are
checked against the target; a bare ".bin" image is loaded unchecked.

Args:
    image_path: Path or http(s) URL of the ".tbin" or ".bin" image (exactly str).

Returns:
    RetType: OK, or ERROR_DFU_HEADER with the mismatch or "DFU header check failed".

Raises:
    TypeError: ``image_path`` is not a str.)";

// A bare ".bin" has no header to hand out, so this can raise KeyError right after checkDFUHeader
// has answered OK.
inline constexpr const char* getParsedHeader =
    R"(Returns the header of the container checkDFUHeader accepted last.

Returns:
    dict: The parsed header ("dev_type", "fw_ver", "hw_ver_min", ...).

Raises:
    KeyError: No container was accepted (or the image was a bare ".bin").)";

// The "" and None results are both false in Python but mean different things, so callers need `is
// None` to notice that the list stopped early. The header wins over the argument: with reboot_time
// 8 and a header value of 20, the wait is 20 s.
inline constexpr const char* setToDFUMode = R"(Switches a running instrument into its boot loader.

Sends the commands one by one through the communication service, records the firmware
version a "QUERY_FW_VERSION" command answers, disconnects and waits for the restart.

Args:
    cmd_list: The commands (list of str), for example ["QUERY_FW_VERSION \n\r",
        "IAPEnable 1 \n\r", "SystemReboot \n\r"].
    reboot_time: Seconds to wait for the restart; a "reboot_time" in the checked header
        replaces it. Default 8.

Returns:
    VER or str or None: The version before the update ("" when no command asked for
    it); None, without the wait, when the instrument could not be reached or answered a
    command other than the version query with an error ("ERR..."): the list stops there,
    as the instrument will not enter its boot loader.

Raises:
    TypeError: ``cmd_list`` is not a list, or the wait is not a number.
    ValueError: The wait is NaN or negative.
    OverflowError: The wait is longer than 9.2e9 s (infinity among them).
    A refused wait is raised before any command is sent.)";

// A time-out that cannot be used is reported as a RetType here, while setToDFUMode and
// waitAndVerify raise for such a wait. The header wins again: timeout 14 with a "transmit_timeout"
// of 30 gives 30 s. The defaults named here repeat those in bindTransmit.
inline constexpr const char* transmit =
    R"(Sends the loaded image to the boot loader by TFTP, after the host firewall check.

Args:
    check_firewall: Probe the host firewall first, to name it when the transfer fails.
        Default True.
    timeout: TFTP time-out in seconds; a "transmit_timeout" in the header replaces it.
        Default 14.
    progress_callback: ``callback(bytes_sent, total_bytes)`` during the transfer.
        Default None.

Returns:
    RetType: OK; ERROR_DFU_TYPE "DFU type not support: <type>"; ERROR_DFU_TRANSMIT with
    the TFTP failure or "DFU transmission failed" (so, before anything is sent, for a
    time-out that is not a number above 0 and at most 9.2e9 s). A host that refuses the
    transfer (nothing listens on its TFTP port) fails it at once, the message naming
    "No boot loader answers at <address>:69".)";

inline constexpr const char* waitAndVerify =
    R"(Waits for the flash, reconnects and reads the new version.

Args:
    fw_ver_before: The version before the update (VER), for the message. Default None.
    wait_s: Seconds to wait before reconnecting (int); the checked header's "update_time"
        replaces it. Default 12.

Returns:
    RetType: OK with the new version (VER), or ERROR "[DFU] Post DFU verification failed,
    could not reconnect to device". After a checked container, the instrument must state
    the image's "fw_ver" as a clean version (digits and dots, "1.3.0.0" counting as
    1.3.0); otherwise ERROR "[DFU] Post DFU verification failed, FW version <answer>
    differs from the image's <fw_ver>", with the version read.

Raises:
    TypeError: ``wait_s``, or the header's "update_time", is not a number.
    ValueError: The wait is NaN or negative.
    OverflowError: The wait is longer than 9.2e9 s (infinity among them).
    A refused wait is raised before any wait.)";

// The steps stop at the first failure, so ERROR_DFU_TRANSMIT implies that the image check had
// passed. setToDFUMode is not among them: the instrument has to be in its boot loader before the
// call.
inline constexpr const char* processDFUInDFUMode =
    R"(Updates an instrument that is already in its boot loader.

Checks the image (checkDFUHeader), sends it (transmit) and verifies (waitAndVerify).

Args:
    image_path: Path or http(s) URL of the ".tbin" or ".bin" image (str).
    fw_ver_before: Handed to waitAndVerify. Default None.

Returns:
    RetType: The first failing step's result (ERROR, ERROR_DFU_HEADER, ERROR_DFU_TYPE,
    ERROR_DFU_TRANSMIT), or waitAndVerify's.

Raises:
    TypeError: ``image_path`` is not a str.)";

// The keys depend on the platform, so code that reads "firewall" finds no such key on Windows.
// False can also mean that the check could not be made; the info line is what tells the two apart.
inline constexpr const char* getCurrentFirewall =
    R"(Reports whether this host's firewall is on, as a dict of flags.

Every check is of this host; ``address`` does not change the answer. A firewall tool that
fails, or a host without a check, answers "off" (with an info line why).

Args:
    address: The instrument's address (text). Default "127.0.0.1".

Returns:
    dict: {"firewall": bool}, or {"private": bool, "public": bool} on Windows.

Raises:
    TypeError: ``address`` is not text.)";

// ---- FPGA programming --------------------------------------------------------------------

inline constexpr const char* fpgaTool =
    R"(Erases, programs and verifies an instrument's FPGA over its command link.

Args:
    connection: A connection object to use (not closed by the tool). Default None.
    address: The instrument's IP address, to open a _TCPConn of the tool's own when no
        connection is given. Default None.
    port: TCP port of that link. Default 5025.

Raises:
    ValueError: "Either connection or address must be provided".
    ConnectionError: "Cannot connect to <address>:<port>".
    TypeError: ``address`` is not text or ``port`` not a number.)";

// Takes three arguments, one more than the callback of QEXDFU.transmit, so one function with fixed
// parameters cannot serve both.
inline constexpr const char* progressCallback =
    "``callback(phase, done, total)`` called while pages are written and verified, or None.";

inline constexpr const char* setProgressCallback = R"(Sets the progress callback.

Args:
    callback: ``callback(phase, done, total)``, or None.)";

// Ownership is settled at construction: a link opened from `address` is the tool's own, a
// `connection` passed in is lent.
inline constexpr const char* disconnect =
    "Closes the tool's own link; a lent connection is left open.";

// A refusal comes as WARNING, so a caller that tests for ERROR alone would miss it.
// disable_fw_check lifts the version gate; the device type still has to be a supported one.
inline constexpr const char* initFpga = R"(Initialises the FPGA control and reads its identity.

Args:
    device_type: The instrument's device type (int); only supported types are served.
    disable_fw_check: Skip the minimum FPGA version gate. Default False.

Returns:
    RetType: OK "FPGA initialized successfully" with {"success", "fpga_id",
    "fpga_version", ...}; WARNING for an unsupported device type or an FPGA version
    below the minimum; ERROR "FPGA initialization failed: <reason>".

Raises:
    TypeError: ``device_type`` is not an integer.)";

// None for image_path is answered with an ERROR result, while another value that is not text
// raises. The four messages follow the order of the steps, so the message shows how far the update
// got. With 16-byte pages an image of 1 MiB takes 65,536 of them, which is why the cost of a
// progress report per page matters.
inline constexpr const char* processFpgaUpdate =
    R"(Programs an FPGA image and reads the new version back.

Checks the file and its header, erases, writes 16-byte pages with SHA-256 read-back
verification, and refreshes the FPGA.

Args:
    image_path: Path of the ".bin" or ".tbin" image. Default None.
    device_type: The instrument's device type. Default 32.

Returns:
    RetType: OK with {"success": True, "error_message": "", "fw_version": version}, or
    ERROR with "FPGA image path is not provided.", "FPGA update file check failed.",
    "FPGA image header check failed." or "FPGA update process failed.".

Raises:
    TypeError: ``image_path`` is not text or ``device_type`` not an integer.)";

}  // namespace orv::binding::docs::update
