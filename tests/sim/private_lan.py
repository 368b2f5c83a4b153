"""A private LAN for discovery tests and examples: two network namespaces made for the
occasion, joined by one veth pair per subnet 10.77.k.0/24. The scanning side holds 10.77.k.1,
the instrument side 10.77.k.2. Nothing is created in, or sent through, the namespace of the
machine itself. Needs root (ip netns).

    with PrivateLan(subnets=1) as lan:
        lan.start("discovery_responder.py", "--reply", "SN,{ip},5")
        lan.start_instrument({"IDN?": "SN"})
        lan.run_scanning([sys.executable, "my_scan.py"])
"""

import itertools
import json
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


def add_first_namespace(name):
    """Adds a test's first namespace: where that fails, none can be made here."""
    try:
        _ip("netns", "add", name)
    except (OSError, subprocess.CalledProcessError) as err:
        raise NamespaceError(getattr(err, "stderr", "") or str(err)) from err


class PrivateLan:
    def __init__(self, subnets=1, down=()):
        tag = f"orvtest-{os.getpid()}-{next(_serial)}"
        self.scan_ns, self.dev_ns = f"{tag}-s", f"{tag}-d"
        self.processes = []
        self.addresses = [f"10.77.{k}.1" for k in range(subnets)]
        self.instrument_addresses = [f"10.77.{k}.2" for k in range(subnets)]
        add_first_namespace(self.scan_ns)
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
            _ip("-n", self.scan_ns, "addr", "add", f"{self.addresses[k]}/24", "brd", "+", "dev",
                here)
            _ip("-n", self.dev_ns, "addr", "add", f"{self.instrument_addresses[k]}/24", "brd", "+",
                "dev", there)
            _ip("-n", self.dev_ns, "link", "set", there, "up")
            if k not in down:
                _ip("-n", self.scan_ns, "link", "set", here, "up")

    def add_instrument_address(self, address, subnet=0):
        """A second host on the instrument side of a subnet."""
        _ip("-n", self.dev_ns, "addr", "add", f"{address}/24", "dev", f"veth{subnet}d")

    def start(self, script, *args):
        """Starts a simulator of tests/sim on the instrument side; returns once it listens.

        The simulator learns the launcher's namespace (netns_guard), and its standard input
        stays open until close(), so one that serves until its input ends lives as long as
        the LAN does."""
        proc = subprocess.Popen(
            ["ip", "netns", "exec", self.dev_ns, sys.executable, str(SIM / script), *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=host_netns_env())
        self.processes.append(proc)
        with selectors.DefaultSelector() as sel:
            sel.register(proc.stdout, selectors.EVENT_READ)
            line = proc.stdout.readline() if sel.select(READY_TIMEOUT) else ""
        if line.split()[:1] not in (["ready"], ["READY"]):
            raise RuntimeError(f"{script} did not start: {line!r}")
        return proc

    def start_instrument(self, replies, subnet=0):
        """Starts the TCP instrument simulator (tcp_instrument.py) at the instrument side's
        address on a subnet; replies maps a command word to the text it answers."""
        dialogue = {command: {"text": text + "\r\n"} for command, text in replies.items()}
        return self.start("tcp_instrument.py", "--quiet", "--host",
                          self.instrument_addresses[subnet], "--dialogue", json.dumps(dialogue))

    def run_scanning(self, argv, timeout=30, **kwargs):
        """Runs a command on the scanning side, where scans may broadcast."""
        return subprocess.run(["ip", "netns", "exec", self.scan_ns, *argv], timeout=timeout,
                              env=host_netns_env(), **kwargs)

    def start_scanning(self, argv, **kwargs):
        """Starts a command on the scanning side and returns its process, unwaited."""
        return subprocess.Popen(["ip", "netns", "exec", self.scan_ns, *argv],
                                env=host_netns_env(), **kwargs)

    def close(self):
        for proc in self.processes:
            proc.kill()
            proc.wait(timeout=5)
            for pipe in (proc.stdin, proc.stdout):
                if pipe:
                    pipe.close()
        self.processes = []
        for ns in (self.scan_ns, self.dev_ns):
            subprocess.run(["ip", "netns", "del", ns], capture_output=True, timeout=10)
