"""Firmware update of one instrument: the update object, the signed image container and the
header compatibility check."""

import logging

from orvcore._orvcore import QEXDFU, _DFU_HEADER, _DFU_TYPE
from orvcore.QEXCommService import QEXCommService, _TCPConn
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import VER, RetType, _RspType

_DFUH = _DFU_HEADER
RspType = _RspType

logger = logging.getLogger("DFU")

__all__ = ["QEXDFU"]
