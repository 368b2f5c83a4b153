"""The script the fake bridge plays, and what it saw.

A test fills ``bench`` before it calls into orvcore and reads it afterwards. Without scripted
replies, the module behind every bridge answers like a healthy converter: each transfer is
acknowledged with 0xF0F0, and a read request gets the last written command's identifier,
return code 0 and ``reply_data`` (zero-padded or cut to the request's length). A simulated
instrument set as ``device`` answers every transfer that is not scripted instead
(``device.transfer(data)`` returns the acknowledgement).
"""

ACK = 0xF0F0
READ_REQUEST = b"\x00\x2f"


def ack(header=ACK, body=b""):
    """An acknowledgement: a 16-bit little-endian header, then ``body``."""
    return header.to_bytes(2, "little") + bytes(body)


class Bench:
    def __init__(self):
        self.devices = []         # detail records of the attached devices
        self.detail_errors = {}   # index -> exception raised by that detail query
        self.open_error = None    # exception raised by openBySerial
        self.replies = []         # scripted transfer results, oldest first: bytes or exception
        self.reply_data = b""     # a healthy module's reply to a read request
        self.device = None        # a simulated instrument behind every bridge
        # What the library was asked.
        self.list_builds = 0
        self.detail_queries = []  # (index, update)
        self.opened = []          # serials
        self.setups = []          # (serial, settings tuple)
        self.transfers = []       # (serial, bytes written, end-of-transaction flag)
        self.closed = []          # serials of devices released
        self._last_header = b"\x00\x00"

    def answer(self, data):
        if self.replies:
            reply = self.replies.pop(0)
            if isinstance(reply, BaseException):
                raise reply
            return reply
        if self.device is not None:
            return self.device.transfer(data)
        if data[:2] == READ_REQUEST and len(data) > 2:
            size = len(data) - 6
            body = self.reply_data[:size].ljust(size, b"\x00")
            return ack(ACK, self._last_header + b"\x00\x00" + body)
        self._last_header = bytes(data[:2]).ljust(2, b"\x00")
        return ack(ACK, bytes(max(len(data) - 2, 0)))


bench = Bench()
