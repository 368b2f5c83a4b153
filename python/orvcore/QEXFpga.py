"""FPGA programming of one instrument over its command link: erase, 16-byte pages, read-back
verification, and the file and version checks around them."""

import logging
import sys

from orvcore._orvcore import FpgaTool
from orvcore.QEXPublic import RetCode  # noqa: F401
from orvcore.QEXUtils import VER, RetType, _RspType  # noqa: F401

RspType = _RspType

# The module's lines go to standard output unless the application configured logging first
# (basicConfig leaves a root logger that has a handler as it is).
logging.basicConfig(level=logging.INFO, stream=sys.stdout,
                    format="%(asctime)s - %(name)s [%(levelname)s] %(message)s")

logger = logging.getLogger("FPGA")

_RECV_SIZE = 1024
_FPGA_FW_VER_MIN = "0.1.0.6"
_FPGA_VER_MIN_DEV32 = "0.2.3.4"
_DEVICE_WHITELIST = [32]

__all__ = ["FpgaTool"]
