"""Firmware update of one instrument: the update object, the signed image container, the
header compatibility check, the image transfer and the host firewall check; run as a program
(python -m orvcore.QEXDFU --dfu IMAGE [--sn SN] [--ip IP]) it finds the instrument on the LAN
and updates it."""

import argparse
import logging
import os
import sys
import traceback

# Without its neighbours the module is of no use to anyone: the process ends here, whether an
# application imported it or it runs as the command line.
try:
    from orvcore import _orvcore
    from orvcore._orvcore import QEXDFU, _DFU_HEADER, _DFU_TYPE, getCurrentFirewall
    from orvcore.QEXCommService import QEXCommService, _TCPConn  # noqa: F401
    from orvcore.QEXPublic import DevInterface  # noqa: F401
    from orvcore.QEXUtils import VER, RetCode, RetType  # noqa: F401
    from orvcore.QEXUtils import _RspType as RspType  # noqa: F401
except Exception:
    traceback.print_exc()
    sys.stderr.flush()
    sys.stdout.flush()
    os._exit(-1)

logging.basicConfig(level=logging.INFO, stream=sys.stdout,
                    format="%(asctime)s - %(name)s [%(levelname)s] %(message)s")
logger = logging.getLogger("DFU")

_DFUH = _DFU_HEADER

__all__ = ["QEXDFU", "getCurrentFirewall"]


def _end_now(status):
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status)


def __parseScanedResult(dev_list):
    return _orvcore._dfu_parse_scan(dev_list)


def __findTargetDevice(target_sn, target_ip):
    # The class is read here, when used, so a replacement in this module is obeyed.
    scan = QEXCommService().scanDevices()
    scan_empty, target = _orvcore._dfu_find_target(scan, target_sn, target_ip)
    if scan_empty:
        _end_now(-1)
    return target


def __postDFUCheck(target_ip, ver, wait_s=10, expected_ver=None):
    return _orvcore._dfu_post_check(target_ip, ver, wait_s, expected_ver)


def _option_parser():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dfu", help="DFU mode: image path or url")
    parser.add_argument("--sn", help="The SN to DFU")
    parser.add_argument("--ip", help="The IP Address to DFU")
    return parser


def _command_line():
    parser = _option_parser()
    options = parser.parse_args()
    status, at_once = _orvcore._dfu_command_line(
        options.dfu, options.sn, options.ip, len(sys.argv), parser.format_help(),
        sys.stdout.isatty())
    if at_once:
        _end_now(status)
    sys.exit(status)


if __name__ == "__main__":
    _command_line()
