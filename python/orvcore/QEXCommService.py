"""Links to the instruments, scanners and the communication service."""

from orvcore._orvcore import _ComPortConn, _ComPortScanner
