"""Links to instruments, discovery and the communication service."""

from orvcore._orvcore import _SPIRet, _SPITracSeq, _USBConn, _USBScanner
