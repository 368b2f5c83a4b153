"""Loopback peers that take whatever is sent and never answer: an instrument that stopped
talking, a table database that hangs, a boot loader that never acknowledges.

    with SilentPeer() as peer:  # TCP: peer.host, peer.port; every connection is accepted,
        ...                     # read and left unanswered until its client closes it
    with SilentUdpPeer("127.0.0.30", 69) as peer:
        ...                     # UDP: datagrams are received and dropped
"""

import selectors
import socket
import threading


class _Drain:
    """Reads (and drops) everything its sockets receive, on a thread of its own."""

    def __init__(self, listener):
        self._listener = listener
        self._selector = selectors.DefaultSelector()
        self._selector.register(listener, selectors.EVENT_READ)
        self._running = True
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._running = False
        self._thread.join()
        for key in list(self._selector.get_map().values()):
            key.fileobj.close()
        self._selector.close()

    def _run(self):
        while self._running:
            for key, _ in self._selector.select(timeout=0.1):
                self._take(key.fileobj)

    def _take(self, sock):
        if sock is self._listener and sock.type == socket.SOCK_STREAM:
            conn, _ = sock.accept()
            self._selector.register(conn, selectors.EVENT_READ)
            return
        try:
            data = sock.recv(65536)
        except OSError:
            data = b""
        if not data and sock.type == socket.SOCK_STREAM:
            self._selector.unregister(sock)
            sock.close()


class SilentPeer(_Drain):
    def __init__(self, host="127.0.0.1"):
        listener = socket.create_server((host, 0), backlog=512)
        self.host, self.port = listener.getsockname()[:2]
        super().__init__(listener)


class SilentUdpPeer(_Drain):
    def __init__(self, host, port):
        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        receiver.bind((host, port))
        self.host, self.port = host, port
        super().__init__(receiver)
