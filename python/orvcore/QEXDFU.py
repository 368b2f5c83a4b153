"""Firmware update of one instrument: the update object, the signed image container, the
header compatibility check, the image transfer and the host firewall check."""

import logging

# The names the update module takes from its neighbours are part of what it offers.
import os
import sys

from orvcore import _orvcore
from orvcore._orvcore import QEXDFU, _DFU_HEADER, _DFU_TYPE, getCurrentFirewall
from orvcore.QEXCommService import QEXCommService, _TCPConn  # noqa: F401
from orvcore.QEXPublic import DevInterface, RetCode  # noqa: F401
from orvcore.QEXUtils import VER, RetType, _RspType  # noqa: F401

_DFUH = _DFU_HEADER
RspType = _RspType

logger = logging.getLogger("DFU")

__all__ = ["QEXDFU", "getCurrentFirewall"]


def __parseScanedResult(dev_list):
    return _orvcore._dfu_parse_scan(dev_list)


def __findTargetDevice(target_sn, target_ip):
    # The class is read here, when used, so a replacement in this module is obeyed.
    scan = QEXCommService().scanDevices()
    scan_empty, target = _orvcore._dfu_find_target(scan, target_sn, target_ip)
    if scan_empty:
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(-1)
    return target


def __postDFUCheck(target_ip, ver, wait_s=10, expected_ver=None):
    return _orvcore._dfu_post_check(target_ip, ver, wait_s, expected_ver)
