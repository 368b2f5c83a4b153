from enum import Enum
from pathlib import Path
from typing import Any, Optional, Union

from orvcore.QEXPublic import RetCode as RetCode

class _RspType(Enum):
    RSP_NONE = 0
    RSP_STRING = 1
    RSP_INT = 2
    RSP_BOOL = 3
    RSP_LIST = 4

RspType = _RspType

class ScanMode(Enum):
    SCAN_NORMAL = 0
    SCAN_FAST = 1
    SCAN_COMM_SKIP = 2

class RetType:
    name: str
    value: int
    RetCode: RetCode
    RetMsg: Optional[str]
    RetData: Any
    def __init__(self, ret: RetCode = ..., msg: Optional[str] = None, data: Any = None) -> None: ...
    def toJson(self) -> str: ...
    def reload(self, value: str) -> None: ...

class VER:
    _ver_s: list[str]
    ver: list[int]
    def __init__(self, ver: Union[str, "VER", None] = None, exclude_zero_patch: bool = True) -> None: ...
    def __lt__(self, other: "VER") -> bool: ...
    def __le__(self, other: "VER") -> bool: ...
    def __gt__(self, other: "VER") -> bool: ...
    def __ge__(self, other: "VER") -> bool: ...

class _Utils:
    fromLib: bool
    funcName: str
    root: Path
    files_dir: Path
    log_dir: Path
    @staticmethod
    def _setFuncName(name: str) -> None: ...
    @staticmethod
    def _getFuncName() -> str: ...
    @staticmethod
    def _get_deep_size(obj: Any) -> int: ...
    @staticmethod
    def _initRoot(path: Union[str, Path, None] = None, files_dir: Union[str, Path, None] = None,
                  log_dir: Union[str, Path, None] = None) -> None: ...
    @staticmethod
    def _get_root() -> Path: ...
    @staticmethod
    def _get_files_dir() -> Path: ...
    @staticmethod
    def _get_log_dir() -> Path: ...

__all__ = ["RetType", "ScanMode", "VER"]
