from enum import Enum
from pathlib import Path
from typing import Any, Optional, Union

from orvcore import _pybind11_type
import orvcore.QEXPublic as _public
from orvcore.QEXPublic import RetCode as RetCode

class _RspType(Enum):
    RSP_NONE = 0
    RSP_STRING = 1
    RSP_INT = 2
    RSP_BOOL = 3
    RSP_LIST = 4

RspType = _RspType

class ScanMode(Enum):
    """Device scanning parameters

    .. deprecated:: v2.0.0
    """
    SCAN_NORMAL = 0
    SCAN_FAST = 1
    SCAN_COMM_SKIP = 2

class RetType(metaclass=_pybind11_type):
    name: str
    value: int
    RetCode: _public.RetCode
    RetMsg: Optional[str]
    RetData: Any
    def __init__(self, ret: _public.RetCode = ..., msg: Optional[str] = None, data: Any = None) -> None: ...
    def toJson(self) -> str: ...
    def reload(self, value: str) -> None: ...

class VER(metaclass=_pybind11_type):
    """A version comparator."""
    @property
    def _ver_s(self) -> list[str]: ...
    @property
    def ver(self) -> list[int]: ...
    def __init__(self, ver: Union[str, "VER", None] = None, exclude_zero_patch: bool = True) -> None: ...
    def __lt__(self, other: "VER") -> bool:
        """<, lower than other"""
    def __le__(self, other: "VER") -> bool:
        """<=, lower and equal to other"""
    def __gt__(self, other: "VER") -> bool: ...
    def __ge__(self, other: "VER") -> bool: ...

class _Utils(metaclass=_pybind11_type):
    fromLib: bool
    funcName: str
    root: Path
    files_dir: Path
    log_dir: Path
    @staticmethod
    def _setFuncName(name: str) -> None: ...
    @staticmethod
    def _getFuncName() -> str:
        """Only show 'module' if from .pyd/.so. so must call _setFuncName first"""
    @staticmethod
    def _get_deep_size(obj: Any) -> int:
        """Calculate obj size in memory"""
    @staticmethod
    def _initRoot(path: Union[str, Path, None] = None, files_dir: Union[str, Path, None] = None,
                  log_dir: Union[str, Path, None] = None) -> None:
        """Raises ValueError If any required parameter is None or empty"""
    @staticmethod
    def _get_root() -> Path: ...
    @staticmethod
    def _get_files_dir() -> Path:
        """Get files directory path"""
    @staticmethod
    def _get_log_dir() -> Path:
        """Get log directory path"""

__all__ = ["RetType", "ScanMode", "VER"]
