from enum import Enum
from pathlib import Path
from typing import Any, Optional, Union

from orvcore import _pybind11_type
import orvcore.QEXPublic as _public
from orvcore.QEXPublic import RetCode as RetCode

class _RspType(Enum):
    """Reply types: how a link turns the instrument's reply into RetData. RSP_NONE: no reply; RSP_STRING: text; RSP_INT: integer; RSP_BOOL: truth value; RSP_LIST: a byte-string command, the reply as text."""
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
    """The result nearly every operation of the library returns.

    Its text form is "[RetType] <code>" for OK without data, the data alone for OK with data,
    and "[RetType] <code>, <message>" for any other code.

    Args:
        ret: RetCode member: the outcome. Default RetCode.OK. An integer is refused.
        msg: Message for the caller, as a rule set only on failure or warning. Default None.
        data: The operation's data: number, text, truth value, list, dict, enum member or an
            object such as a link. Default None.

    Raises:
        AttributeError: ``ret`` is not a RetCode member.
    """
    name: str
    value: int
    RetCode: _public.RetCode
    RetMsg: Optional[str]
    RetData: Any
    def __init__(self, ret: _public.RetCode = ..., msg: Optional[str] = None, data: Any = None) -> None: ...
    def toJson(self) -> str:
        """Writes the result as one JSON object.

        Returns:
            str: {"RetCode": <integer>, "RetMsg": ..., "RetData": ...}; "RetMsg" and "RetData" are
            left out when None.

        Raises:
            TypeError: RetData holds a value JSON cannot represent.
        """
    def reload(self, value: str) -> None:
        """Updates the result in place from its JSON form.

        A missing or null "RetMsg" or "RetData" keeps the value held; ``name`` and ``value`` are
        not changed.

        Args:
            value: JSON text of an object with "RetCode" (integer) and optionally "RetMsg" and
                "RetData".

        Raises:
            ValueError: Not JSON, or a "RetCode" no member has.
            KeyError: No "RetCode".
            TypeError: The JSON value is not an object.
        """

class VER(metaclass=_pybind11_type):
    """A version comparator.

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
        AttributeError: Compared with something that is not a VER.
    """
    @property
    def _ver_s(self) -> list[str]: ...
    @property
    def ver(self) -> list[int]:
        """The version's parts as integers, the source of every comparison."""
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
