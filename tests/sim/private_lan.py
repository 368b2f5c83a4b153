"""A private LAN for discovery tests and examples: two network namespaces made for the
occasion, joined by one veth pair per subnet 10.77.k.0/24. The scanning side holds 10.77.k.1,
the instrument side 10.77.k.2. Nothing is created in, or sent through, the namespace of the
machine itself. Needs root (ip netns).

    with PrivateLan(subnets=1) as lan:
        lan.start("discovery_responder.py", "--reply", "SN,{ip},5")
        lan.run_scanning([sys.executable, "my_scan.py"])
"""

import itertools
import os
import selectors
import subprocess
import sys
from pathlib import Path

from netns_guard import host_netns_env

SIM = Path(__file__).resolve().parent
READY_TIMEOUT = 5.0
_serial = itertools.count()


class NamespaceError(RuntimeError):
    """Network namespaces cannot be made here (not root, or no kernel support)."""


def _ip(*args):
    subprocess.run(["ip", *args], check=True, capture_output=True, text=True, timeout=10)


class PrivateLan:
    def __init__(self, subnets=1, down=()):
        tag = f"orvtest-{os.getpid()}-{next(_serial)}"
        self.scan_ns, self.dev_ns = f"{tag}-s", f"{tag}-d"
        self.processes = []
        self.addresses = [f"10.77.{k}.1" for k in range(subnets)]
        try:
            _ip("netns", "add", self.scan_ns)
        except (OSError, subprocess.CalledProcessError) as err:
            raise NamespaceError(getattr(err, "stderr", "") or str(err)) from err
        try:
            self._build(subnets, down)
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _build(self, subnets, down):
        _ip("netns", "add", self.dev_ns)
        for ns in (self.scan_ns, self.dev_ns):
            _ip("-n", ns, "link", "set", "lo", "up")
        for k in range(subnets):
            here, there = f"veth{k}s", f"veth{k}d"
            # Both ends are born inside the namespaces made above.
            _ip("-n", self.scan_ns, "link", "add", here, "type", "veth", "peer", "name", there,
                "netns", self.dev_ns)
            _ip("-n", self.scan_ns, "addr", "add", f"10.77.{k}.1/24", "brd", "+", "dev", here)
            _ip("-n", self.dev_ns, "addr", "add", f"10.77.{k}.2/24", "brd", "+", "dev", there)
            _ip("-n", self.dev_ns, "link", "set", there, "up")
            if k not in down:
                _ip("-n", self.scan_ns, "link", "set", here, "up")

    def start(self, script, *args):
        """Starts a simulator of tests/sim on the instrument side; returns once it listens."""
        proc = subprocess.Popen(
            ["ip", "netns", "exec", self.dev_ns, sys.executable, str(SIM / script), *args],
            stdout=subprocess.PIPE, text=True)
        self.processes.append(proc)
        with selectors.DefaultSelector() as sel:
            sel.register(proc.stdout, selectors.EVENT_READ)
            line = proc.stdout.readline() if sel.select(READY_TIMEOUT) else ""
        if line.strip() != "ready":
            raise RuntimeError(f"{script} did not start: {line!r}")
        return proc

    def run_scanning(self, argv, timeout=30, **kwargs):
        """Runs a command on the scanning side, where scans may broadcast."""
        return subprocess.run(["ip", "netns", "exec", self.scan_ns, *argv], timeout=timeout,
                              env=host_netns_env(), **kwargs)

    def close(self):
        for proc in self.processes:
            proc.kill()
            proc.wait(timeout=5)
            if proc.stdout:
                proc.stdout.close()
        self.processes = []
        for ns in (self.scan_ns, self.dev_ns):
            subprocess.run(["ip", "netns", "del", ns], capture_output=True, timeout=10)
