"""Links to instruments, discovery and the communication services that keep one link per
serial number."""

from orvcore._orvcore import DevConnection, _TCPConn, _webConn
from orvcore._orvcore import _SPIRet, _SPITracSeq, _USBConn, _USBScanner
from orvcore._orvcore import _ComPortConn, _ComPortScanner
from orvcore._orvcore import DevScanner, QEXCommService, QEXWebCommService, _CLC_STAT, _LANScanner

__all__ = ["DevConnection", "DevScanner", "QEXCommService"]
