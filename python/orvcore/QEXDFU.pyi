import logging
from enum import Enum
from typing import Any, Callable, Optional, Union

from orvcore import _pybind11_type
from orvcore.QEXCommService import QEXCommService
from orvcore.QEXUtils import VER, RetType

__all__ = ["QEXDFU", "getCurrentFirewall"]

class _DFU_TYPE(Enum):
    STM_TFTP = 0
    ARDUINO = 1

class _DFU_HEADER(Enum):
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
    def checkDFUHeader(self, image_path: str) -> RetType: ...
    def getParsedHeader(self) -> dict[str, Any]: ...
    def setToDFUMode(self, cmd_list: list[str], reboot_time: float = 8) -> Union[VER, str, None]: ...
    def waitAndVerify(self, fw_ver_before: Optional[VER] = None, wait_s: int = 12) -> RetType: ...
    def processDFUInDFUMode(self, image_path: str, fw_ver_before: Optional[VER] = None) -> RetType: ...
    def transmit(
        self,
        check_firewall: bool = True,
        timeout: float = 14,
        progress_callback: Optional[Callable[[int, int], object]] = None,
    ) -> RetType:
        """Sends the loaded image to the boot loader by TFTP, after the host firewall check."""
    @staticmethod
    def _QEXDFU__is_url(string: str) -> bool: ...

def getCurrentFirewall(address: str = "127.0.0.1") -> dict[str, bool]:
    """Whether the host's firewall is on, as a dict of flags; `address` does not change the answer, every check is of this host."""
