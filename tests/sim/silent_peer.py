"""Loopback peers that take whatever is sent and never answer: an instrument that stopped
talking, a table database that hangs, a web server that goes quiet, a boot loader that never
acknowledges.

    with SilentPeer() as peer:  # TCP: peer.host, peer.port; every connection is accepted,
        ...                     # read and left unanswered until its client closes it
    with SilentTlsPeer((cert_file, key_file)) as peer:
        ...                     # the same after completing each connection's TLS handshake
    with SilentUdpPeer("127.0.0.30", 69) as peer:
        ...                     # UDP: datagrams are received and dropped
"""

import selectors
import socket
import ssl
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
            self._selector.register(self._accepted(conn), selectors.EVENT_READ)
            return
        try:
            data = self._read(sock)
        except OSError:
            data = b""
        if data is None:
            return
        if not data and sock.type == socket.SOCK_STREAM:
            self._selector.unregister(sock)
            sock.close()


    def _accepted(self, conn):
        return conn

    def _read(self, sock):
        """What arrived; b"" when the peer closed, None when nothing is to be had yet."""
        return sock.recv(65536)


class SilentPeer(_Drain):
    def __init__(self, host="127.0.0.1"):
        listener = socket.create_server((host, 0), backlog=512)
        self.host, self.port = listener.getsockname()[:2]
        super().__init__(listener)


class SilentTlsPeer(SilentPeer):
    def __init__(self, cert, host="127.0.0.1"):
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.load_cert_chain(*cert)
        super().__init__(host)

    def _accepted(self, conn):
        # Not blocking: the drain thread serves every connection and must not wait for one.
        conn.setblocking(False)
        return self._context.wrap_socket(conn, server_side=True, do_handshake_on_connect=False)

    def _read(self, sock):
        try:
            return sock.recv(65536)  # the first reads carry the handshake on
        except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
            return None


class SilentUdpPeer(_Drain):
    def __init__(self, host, port):
        receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        receiver.bind((host, port))
        self.host, self.port = host, port
        super().__init__(receiver)
