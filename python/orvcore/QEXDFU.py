"""Firmware update of one instrument: the update object, the signed image container, the
header compatibility check, the image transfer and the host firewall check."""

import logging

# The names the update module takes from its neighbours are part of what it offers.
from orvcore._orvcore import QEXDFU, _DFU_HEADER, _DFU_TYPE, getCurrentFirewall
from orvcore.QEXCommService import QEXCommService, _TCPConn  # noqa: F401
from orvcore.QEXPublic import DevInterface, RetCode  # noqa: F401
from orvcore.QEXUtils import VER, RetType, _RspType  # noqa: F401

_DFUH = _DFU_HEADER
RspType = _RspType

logger = logging.getLogger("DFU")

__all__ = ["QEXDFU", "getCurrentFirewall"]
