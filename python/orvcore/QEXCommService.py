"""Links to instruments, discovery and the communication service."""

from orvcore._orvcore import _SPIRet, _SPITracSeq, _USBConn, _USBScanner
from orvcore._orvcore import _ComPortConn, _ComPortScanner
