import logging
from typing import Any, Callable, Optional, Union

from orvcore import _pybind11_type
from orvcore.QEXPublic import RetCode as RetCode
from orvcore.QEXUtils import VER as VER, RetType as RetType, _RspType

__all__ = ["FpgaTool"]

RspType = _RspType

logger: logging.Logger
_RECV_SIZE: int
_FPGA_FW_VER_MIN: str
_FPGA_VER_MIN_DEV32: str
_DEVICE_WHITELIST: list[int]

_Progress = Callable[[str, int, int], Any]

class FpgaTool(metaclass=_pybind11_type):
    """Erases, programs and verifies an instrument's FPGA over its command link.

    Args:
        connection: A connection object to use (not closed by the tool). Default None.
        address: The instrument's IP address, to open a _TCPConn of the tool's own when no
            connection is given. Default None.
        port: TCP port of that link. Default 5025.

    Raises:
        ValueError: "Either connection or address must be provided".
        ConnectionError: "Cannot connect to <address>:<port>".
        TypeError: ``address`` is not text or ``port`` not a number.
    """
    progress_callback: Optional[_Progress]
    def __init__(
        self, connection: Any = None, address: Optional[str] = None, port: Union[int, float] = 5025
    ) -> None: ...
    @property
    def _conn(self) -> Any: ...
    @property
    def _owns_conn(self) -> bool: ...
    def set_progress_callback(self, callback: Optional[_Progress]) -> None:
        """Sets the progress callback.

        Args:
            callback: ``callback(phase, done, total)``, or None.
        """
    def disconnect(self) -> None:
        """Closes the tool's own link; a lent connection is left open."""
    def _sendCmd(
        self, cmd: Union[bytes, str], log_print: bool = False, size: int = 1024,
        isdecode: bool = True,
    ) -> Union[str, bytes]: ...
    def _getRecv(
        self, log_print: bool = False, size: int = 1024, isdecode: bool = True
    ) -> Union[str, bytes]: ...
    def _fpgaCtrlInit(self) -> str: ...
    def _fpgaGetId(self) -> str: ...
    def _fpgaGetVersion(self) -> str: ...
    def _fpgaCfgMode(self, mode: Any) -> str: ...
    def _fpgaErase(self, erase_bits: Any) -> str: ...
    def _fpgaRstPagePtr(self, section: Any) -> str: ...
    def _fpgaProgram(self, data_block: bytes) -> bool: ...
    def _fpgaRead(self) -> bytes: ...
    def _fpgaDone(self) -> str: ...
    def _fpgaRefresh(self) -> str: ...
    def _fpgaReinit(self) -> str: ...
    def _fpgaGetInfo(self) -> str: ...
    def _fpgaGetControlFwVer(self) -> str: ...
    def _fpgaGetSerialNumber(self) -> str: ...
    def _checkUpdateFile(self, image_path: str) -> bool: ...
    def _checkFileHeader(self, image_path: str) -> bool: ...
    def _checkControlFwVersion(self) -> bool: ...
    def _fpgaProgramFile(self, image_path: str, device_type: int = 32) -> bool: ...
    def initFpga(self, device_type: int, disable_fw_check: bool = False) -> RetType:
        """Initialises the FPGA control and reads its identity.

        Args:
            device_type: The instrument's device type (int); only supported types are served.
            disable_fw_check: Skip the minimum FPGA version gate. Default False.

        Returns:
            RetType: OK "FPGA initialized successfully" with {"success", "fpga_id",
            "fpga_version", ...}; WARNING for an unsupported device type or an FPGA version
            below the minimum; ERROR "FPGA initialization failed: <reason>".

        Raises:
            TypeError: ``device_type`` is not an integer.
        """
    def processFpgaUpdate(
        self, image_path: Optional[str] = None, device_type: int = 32
    ) -> RetType:
        """Programs an FPGA image and reads the new version back.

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
            TypeError: ``image_path`` is not text or ``device_type`` not an integer.
        """
