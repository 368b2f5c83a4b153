"""tftpd-hpa's in.tftpd as a real TFTP server for the transfer tests and the benchmark.

It runs in the foreground, on a loopback address of the caller's choice and port 69, serving
(and taking uploads into) a folder of its own. The caller must be in a network namespace of
its own (the test script's, or one the benchmark makes): the server never listens on a real
interface, and the system's tftpd-hpa service is never involved.

in.tftpd resolves its listening address with AI_ADDRCONFIG, which finds nothing while the
namespace holds no IPv4 address but 127.0.0.1; so the address is added to lo for the
server's lifetime (it is loopback all the same) and removed afterwards.
"""

from __future__ import annotations

import ipaddress
import os
import pwd
import shutil
import socket
import struct
import subprocess
import time
from pathlib import Path

IN_TFTPD = "/usr/sbin/in.tftpd"
TFTP_PORT = 69


def _parent(pid: int) -> int:
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def own_namespace() -> bool:
    """True when this process's network namespace is not the one its parent or grandparent
    (the shell that ran `unshare --net ...`, pid 1 aside) lives in: the test script and the
    benchmark start their Python in a namespace of its own."""
    try:
        own = os.readlink("/proc/self/ns/net")
        pid = os.getpid()
        for _ in range(2):
            pid = _parent(pid)
            if pid <= 1:
                return False
            if os.readlink(f"/proc/{pid}/ns/net") != own:
                return True
    except (OSError, ValueError, IndexError):
        pass
    return False


def available() -> bool:
    return os.path.exists(IN_TFTPD) and os.geteuid() == 0 and own_namespace()


class InTftpd:
    """with InTftpd("127.0.0.7", folder) as server: ... (files land in `folder`)"""

    def __init__(self, host: str, folder: Path):
        if not ipaddress.ip_address(host).is_loopback:
            raise ValueError(f"{host}: in.tftpd is run on loopback only")
        if not own_namespace():
            raise RuntimeError("in.tftpd is run only inside a network namespace of the test's own")
        self.host = host
        self.folder = Path(folder)
        self._process: subprocess.Popen | None = None
        self._added_address = False

    def __enter__(self) -> "InTftpd":
        self.folder.mkdir(parents=True, exist_ok=True)
        self._add_address()
        user = pwd.getpwuid(os.geteuid()).pw_name
        self._process = subprocess.Popen(
            [IN_TFTPD, "--foreground", "--address", f"{self.host}:{TFTP_PORT}", "--create",
             "--secure", "--user", user, "--permissive", "--umask", "022", str(self.folder)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            self._wait_ready()
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc) -> None:
        if self._process is not None:
            self._process.terminate()
            try:
                self._process.wait(5)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
            self._process.stderr.close()
            self._process = None
        if self._added_address:
            subprocess.run(["ip", "addr", "del", f"{self.host}/32", "dev", "lo"], check=False,
                           capture_output=True)
            self._added_address = False

    def _add_address(self) -> None:
        shown = subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", "lo"], check=True,
                               capture_output=True, text=True).stdout
        if f" {self.host}/" in shown:
            return
        subprocess.run(["ip", "addr", "add", f"{self.host}/32", "dev", "lo"], check=True,
                       capture_output=True)
        self._added_address = True

    def file(self, name: str = "hello.txt") -> bytes:
        return (self.folder / name).read_bytes()

    def clear(self) -> None:
        for entry in self.folder.iterdir():
            if entry.is_dir():
                shutil.rmtree(entry)
            else:
                entry.unlink()

    def _wait_ready(self) -> None:
        """Asks for a file that is not there until the server says so (at most 5 s)."""
        probe = struct.pack("!H", 1) + b"not-there\0octet\0"
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(0.05)
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                if self._process.poll() is not None:
                    raise RuntimeError("in.tftpd ended: " + self._process.stderr.read().decode())
                s.sendto(probe, (self.host, TFTP_PORT))
                try:
                    s.recvfrom(1024)
                    return
                except (socket.timeout, ConnectionRefusedError):
                    continue
        raise RuntimeError("in.tftpd did not answer within 5 s")
