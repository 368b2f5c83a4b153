import logging
from enum import Enum
from typing import Any, Callable, Optional, Union

from orvcore import _pybind11_type
from orvcore.QEXCommService import QEXCommService
from orvcore.QEXUtils import VER, RetType

__all__ = ["QEXDFU", "getCurrentFirewall"]

class _DFU_TYPE(Enum):
    """How a firmware image is delivered: STM_TFTP or ARDUINO."""
    STM_TFTP = 0
    ARDUINO = 1

class _DFU_HEADER(Enum):
    """Keys of a signed firmware container's JSON header (lower-case names)."""
    VER = 0
    DEV_TYPE = 1
    FW_VER = 2
    DFU_TYPE = 3
    HW_VER_MIN = 4
    HW_VER_MAX = 5
    LOADER_VER_MIN = 6
    LOADER_VER_MAX = 7
    REBOOT_TIME = 8
    UPDATE_TIME = 9
    TRANSMIT_TIMEOUT = 10

_DFUH = _DFU_HEADER

logger: logging.Logger

class QEXDFU(metaclass=_pybind11_type):
    """Firmware update of one instrument.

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
        KeyError: A required key of ``dfu_dev_info`` is missing.
    """
    _dfu_struct: dict[str, Any]
    _image_data: Optional[bytes]
    @property
    def _bin_path(self) -> str: ...
    @property
    def _QEXDFU__sn(self) -> str: ...
    @property
    def _QEXDFU__address(self) -> str: ...
    @property
    def _QEXDFU__devtype(self) -> int: ...
    @property
    def _QEXDFU__in_dfu(self) -> bool: ...
    @property
    def _QEXDFU__hw_ver(self) -> Optional[VER]: ...
    @property
    def _QEXDFU__loader_ver(self) -> Optional[VER]: ...
    @property
    def _QEXDFU__comm_serv(self) -> Optional[QEXCommService]: ...
    def __init__(self, dfu_dev_info: dict[str, Any], comm_serv: Optional[QEXCommService] = None) -> None: ...
    def _parseDFUFile(self, img_path: str) -> RetType: ...
    def checkDFUHeader(self, image_path: str) -> RetType:
        """Loads an image and checks it fits the target.

        A container's device types, digests, and hardware and boot-loader version windows are
        checked against the target; a bare ".bin" image is loaded unchecked.

        Args:
            image_path: Path or http(s) URL of the ".tbin" or ".bin" image (exactly str).

        Returns:
            RetType: OK, or ERROR_DFU_HEADER with the mismatch or "DFU header check failed".

        Raises:
            TypeError: ``image_path`` is not a str.
        """
    def getParsedHeader(self) -> dict[str, Any]:
        """Returns the header of the container checkDFUHeader accepted last.

        Returns:
            dict: The parsed header ("dev_type", "fw_ver", "hw_ver_min", ...).

        Raises:
            KeyError: No container was accepted (or the image was a bare ".bin").
        """
    def setToDFUMode(self, cmd_list: list[str], reboot_time: float = 8) -> Union[VER, str, None]:
        """Switches a running instrument into its boot loader.

        Sends the commands one by one through the communication service, records the firmware
        version a "QUERY_FW_VERSION" command answers, disconnects and waits for the restart.

        Args:
            cmd_list: The commands (list of str), for example ["QUERY_FW_VERSION \\n\\r",
                "IAPEnable 1 \\n\\r", "SystemReboot \\n\\r"].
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
            A refused wait is raised before any command is sent.
        """
    def waitAndVerify(self, fw_ver_before: Optional[VER] = None, wait_s: int = 12) -> RetType:
        """Waits for the flash, reconnects and reads the new version.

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
            A refused wait is raised before any wait.
        """
    def processDFUInDFUMode(self, image_path: str, fw_ver_before: Optional[VER] = None) -> RetType:
        """Updates an instrument that is already in its boot loader.

        Checks the image (checkDFUHeader), sends it (transmit) and verifies (waitAndVerify).

        Args:
            image_path: Path or http(s) URL of the ".tbin" or ".bin" image (str).
            fw_ver_before: Handed to waitAndVerify. Default None.

        Returns:
            RetType: The first failing step's result (ERROR, ERROR_DFU_HEADER, ERROR_DFU_TYPE,
            ERROR_DFU_TRANSMIT), or waitAndVerify's.

        Raises:
            TypeError: ``image_path`` is not a str.
        """
    def transmit(
        self,
        check_firewall: bool = True,
        timeout: float = 14,
        progress_callback: Optional[Callable[[int, int], object]] = None,
    ) -> RetType:
        """Sends the loaded image to the boot loader by TFTP, after the host firewall check.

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
            "No boot loader answers at <address>:69".
        """
    @staticmethod
    def _QEXDFU__is_url(string: str) -> bool: ...

def getCurrentFirewall(address: str = "127.0.0.1") -> dict[str, bool]:
    """Reports whether this host's firewall is on, as a dict of flags.

    Every check is of this host; ``address`` does not change the answer. A firewall tool that
    fails, or a host without a check, answers "off" (with an info line why).

    Args:
        address: The instrument's address (text). Default "127.0.0.1".

    Returns:
        dict: {"firewall": bool}, or {"private": bool, "public": bool} on Windows.

    Raises:
        TypeError: ``address`` is not text.
    """
