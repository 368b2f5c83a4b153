"""Links to instruments: the connection interface and its TCP and web implementations."""

from orvcore._orvcore import DevConnection, _TCPConn, _webConn

__all__ = ["DevConnection"]
