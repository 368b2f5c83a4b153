"""Shared result type, reply types, versions and working directories."""

from orvcore._orvcore import RetType, ScanMode, VER, _RspType, _Utils
from orvcore._orvcore import RetCode

RspType = _RspType

__all__ = ["RetType", "ScanMode", "VER"]
