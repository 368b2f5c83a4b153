"""An instrument whose firmware can be updated, for the firmware-update tests and the LAN
example. It goes through the states an update takes a real one through:

    running      the command port (TCP 5025) answers "QUERY_FW_VERSION" with the running
                 version and "IAPEnable 1" and "SystemReboot" with "OK"; after "SystemReboot"
                 it restarts, into its boot loader once "IAPEnable 1" came first
    boot loader  the command port is closed; the boot loader's TFTP peer (tftp_loader.py)
                 takes the image on UDP port 69
    flashing     once a whole image of the announced size and MD5 arrived: nothing answers
                 for `flash_s` seconds, then it is running the new version

Inside a test's own network namespace it also answers LAN discovery (UDP probes on port
5025) with "SN,address,dev_type", followed by ",DFU" while it sits in its boot loader.

Faults: "never-returns" (silent for good after the flash), "old-version" (comes back on the
version it ran before), "refuse-image" (the boot loader answers the write request with an
ERROR packet and stays where it is), "refuse-entry" (answers "IAPEnable 1" with "ERR", so a
reboot brings it back to the firmware it runs, where nothing listens on UDP port 69).

It records what happens as events (kind, text): ("CMD", command as received), ("REBOOT",
"boot loader" | "running"), ("WRQ", file name), ("IMAGE", "ok" | "refused"),
("RUNNING", version), ("SILENT", "") for a fault that keeps it down.

Run as a program, it prints "READY <host>", serves until its standard input closes, then
prints its events, one JSON pair per line.
"""

from __future__ import annotations

import argparse
import json
import socket
import sys
import threading
import time

from discovery_responder import own_address_towards
from netns_guard import in_private_netns
from tcp_instrument import Dialogue, Reply, Shapes, TcpInstrument
from tftp_loader import TftpLoader, _fields

FAULTS = ("never-returns", "old-version", "refuse-image", "refuse-entry")
DISCOVERY_PORT = 5025
_POLL = 0.05


class _BootLoader(TftpLoader):
    """The TFTP peer, telling the instrument what became of the image."""

    def __init__(self, instrument: "DfuInstrument", host: str, fault: str | None):
        super().__init__(host, fault=fault)
        self._instrument = instrument

    def _note(self, kind: str, text: str = "") -> None:
        super()._note(kind, text)
        if kind == "WRQ":
            name = _fields(bytes.fromhex(text)[2:])[0].decode(errors="replace")
            self._instrument._record("WRQ", name)

    def _transfer(self, request: bytes, client) -> None:
        if self.fault == "error":  # settled before the client hears of it
            self._instrument._record("IMAGE", "refused")
        super()._transfer(request, client)

    def _finish(self, options: dict[str, str]) -> None:
        super()._finish(options)
        self._instrument._image_arrived(self.ok)


class DfuInstrument:
    """One instrument on `host` (loopback, or any address inside a test's own namespace)."""

    def __init__(self, host: str, sn: str = "QA-DFU-001", dev_type: int = 9,
                 version: str = "1.2.11", new_version: str = "1.3.0", fault: str | None = None,
                 flash_s: float = 0.0, in_boot_loader: bool = False, discovery: bool = False,
                 shapes: Shapes = Shapes()):
        if fault is not None and fault not in FAULTS:
            raise ValueError(f"unknown fault {fault!r}; one of {', '.join(FAULTS)}")
        if discovery and not in_private_netns():
            raise ValueError("discovery is answered only inside a test's own network namespace")
        self.host, self.sn, self.dev_type = host, sn, dev_type
        self.version, self.new_version = version, new_version
        self.fault, self.flash_s = fault, flash_s
        self.shapes = shapes  # how its command port talks besides answering
        self.state = "boot loader" if in_boot_loader else "running"
        self._discovery = discovery
        self._lock = threading.Lock()
        self._events: list[tuple[str, str]] = []
        self._stop = threading.Event()
        self._threads: list[threading.Thread] = []
        self._tcp: TcpInstrument | None = None
        self._loader: _BootLoader | None = None
        self._udp: socket.socket | None = None
        self._boot_loader_enabled = False
        self._reboot_pending = False
        self._port_release: threading.Thread | None = None

    # -- lifecycle ---------------------------------------------------------------------------

    def start(self) -> "DfuInstrument":
        if self._discovery:
            self._udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self._udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self._udp.bind(("0.0.0.0", DISCOVERY_PORT))
            self._udp.settimeout(_POLL)
            self._spawn(self._answer_discovery)
        if self.state == "boot loader":
            self._start_boot_loader()
        else:
            self._start_running()
        return self

    def stop(self) -> None:
        self._stop.set()
        for thread in list(self._threads):
            thread.join(10)
        with self._lock:
            tcp, loader = self._tcp, self._loader
        for part in (tcp, loader):
            if part is not None:
                part.stop()
        if self._udp is not None:
            self._udp.close()

    def __enter__(self) -> "DfuInstrument":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def _spawn(self, target, *args) -> None:
        thread = threading.Thread(target=target, args=args, daemon=True)
        with self._lock:
            self._threads.append(thread)
        thread.start()

    # -- what happened -----------------------------------------------------------------------

    @property
    def events(self) -> list[tuple[str, str]]:
        with self._lock:
            return list(self._events)

    def wait_state(self, state: str, timeout: float = 5.0) -> bool:
        """Whether it reached `state` within `timeout` seconds: it restarts on threads of its
        own, while the caller's clock may not wait at all."""
        deadline = time.monotonic() + timeout
        while self.state != state and time.monotonic() < deadline:
            time.sleep(0.005)
        return self.state == state

    def commands(self) -> list[str]:
        return [text for kind, text in self.events if kind == "CMD"]

    def _record(self, kind: str, text: str = "") -> None:
        with self._lock:
            self._events.append((kind, text))

    # -- running -----------------------------------------------------------------------------

    def _dialogue(self) -> Dialogue:
        return Dialogue(entries={
            "QUERY_FW_VERSION": lambda _command: Reply.text(self.version),
            "IAPEnable": self._enable_boot_loader,
            "SystemReboot": self._reboot,
        })

    def _enable_boot_loader(self, command: bytes) -> Reply:
        if self.fault == "refuse-entry":
            return Reply.text("ERR")
        self._boot_loader_enabled = command.split()[1:2] == [b"1"]
        return Reply.text("OK")

    def _reboot(self, _command: bytes) -> Reply:
        self._reboot_pending = True
        return Reply.text("OK").dropped_after()

    def _start_running(self) -> None:
        if self._port_release is not None:
            self._port_release.join(10)  # the old command port still holds the address
        # Commands arrive one per exchange: each is taken whole, its line ending included.
        tcp = TcpInstrument(self._dialogue(), host=self.host, framing="chunk", shapes=self.shapes)
        tcp.on_event(self._link_event)
        with self._lock:
            self._tcp = tcp
        self.state = "running"
        tcp.start()

    def _link_event(self, kind: str, data: bytes) -> None:
        if kind == "RECV":
            self._record("CMD", data.decode("utf-8", "replace"))
        elif kind == "CLOSE" and self._reboot_pending:
            self._reboot_pending = False
            self._restart()

    def _restart(self) -> None:
        """Runs on the link's own thread: the old command port is stopped from another."""
        with self._lock:
            old, self._tcp = self._tcp, None
        old.refuse_connections()
        self._port_release = threading.Thread(target=old.stop, daemon=True)
        self._port_release.start()
        if self._boot_loader_enabled:
            self._record("REBOOT", "boot loader")
            self._start_boot_loader()
        else:
            self._record("REBOOT", "running")
            self._spawn(self._start_running)

    # -- boot loader and flash ---------------------------------------------------------------

    def _start_boot_loader(self) -> None:
        loader = _BootLoader(self, self.host, "error" if self.fault == "refuse-image" else None)
        with self._lock:
            self._loader = loader
        self.state = "boot loader"
        loader.start()

    def _image_arrived(self, ok: bool) -> None:
        """Runs on the loader's thread before it acknowledges the last block."""
        self._record("IMAGE", "ok" if ok else "refused")
        if not ok:
            return
        self.state = "flashing"
        if self.flash_s <= 0:
            self._come_back()
        else:
            self._spawn(lambda: self._stop.wait(self.flash_s) or self._come_back())

    def _come_back(self) -> None:
        if self.fault == "never-returns":
            self._record("SILENT")
            return
        if self.fault != "old-version":
            self.version = self.new_version
        self._record("RUNNING", self.version)
        self._start_running()

    # -- discovery ---------------------------------------------------------------------------

    def _answer_discovery(self) -> None:
        while not self._stop.is_set():
            try:
                _probe, (ip, port) = self._udp.recvfrom(1024)
            except (socket.timeout, OSError):
                continue
            if self.state not in ("running", "boot loader"):
                continue
            line = f"{self.sn},{own_address_towards(ip)},{self.dev_type}"
            if self.state == "boot loader":
                line += ",DFU"
            self._udp.sendto(line.encode(), (ip, port))


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True)
    parser.add_argument("--sn", default="QA-DFU-001")
    parser.add_argument("--dev-type", type=int, default=9)
    parser.add_argument("--fw", default="1.2.11", help="the version it runs at start")
    parser.add_argument("--new-fw", default="1.3.0", help="the version the image brings")
    parser.add_argument("--fault", choices=FAULTS)
    parser.add_argument("--flash", type=float, default=0.2, help="seconds the flash takes")
    parser.add_argument("--in-boot-loader", action="store_true")
    parser.add_argument("--discovery", action="store_true", help="answer LAN discovery")
    args = parser.parse_args(argv)
    try:
        sim = DfuInstrument(args.host, args.sn, args.dev_type, args.fw, args.new_fw, args.fault,
                            args.flash, args.in_boot_loader, args.discovery)
    except ValueError as err:
        parser.error(str(err))
    with sim:
        print("READY %s" % args.host, flush=True)
        sys.stdin.read()  # until the parent closes our input (or goes away)
    for event in sim.events:
        print(json.dumps(event))
    return 0


if __name__ == "__main__":
    sys.exit(main())
