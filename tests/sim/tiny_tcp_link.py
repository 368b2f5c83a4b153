"""A bare TCP link with the five link operations, for tests that need to reach a simulated
instrument through the communication service before the library's own TCP link is at hand.
Installed with orvcore._orvcore.testing.use_link_maker(DevInterface.LAN, TinyTcpLink)."""

import socket

from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RetType, RspType

PORT = 5025


class TinyTcpLink:
    def __init__(self, address, port=PORT):
        self.address = address
        self.port = port
        self.timeout = 1.0
        self.sock = None
        self.ready = None

    def initConnection(self):
        try:
            self.sock = socket.create_connection((self.address, self.port), timeout=self.timeout)
        except OSError:
            self.ready = False
            return False
        self.ready = True
        return True

    def getConnAvailable(self):
        return self.ready

    def setConnTimeout(self, timeout=None):
        self.timeout = timeout or 1.0
        if self.sock:
            self.sock.settimeout(self.timeout)

    def sendCmd(self, cmd, rspType=RspType.RSP_NONE, user_delay=0.01):
        if not self.ready:
            return RetType(RetCode.ERROR_COMM_NOT_INIT, "link not open")
        try:
            self.sock.sendall(cmd.encode("utf-8"))
            if rspType is RspType.RSP_NONE:
                return RetType()
            return RetType(data=self.sock.recv(1024).decode("utf-8").strip())
        except OSError as err:
            return RetType(RetCode.ERROR_SEND_CMD, f"Send command fail: {cmd!r} ({err})")

    def closeConnection(self):
        if self.sock:
            self.sock.close()
            self.sock = None
        self.ready = False
        return True
