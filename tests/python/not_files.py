"""What may sit at a path where a reader expects a regular file, and a memory cap under which
a reader that took a device for a file fails fast."""

import contextlib
import errno
import os
import resource
import socket
from pathlib import Path


def memory_cap(extra_bytes):
    """A soft address-space limit `extra_bytes` above what the process maps now, so a reader
    that took a device for a file fails fast instead of filling the machine's memory."""
    with open("/proc/self/status") as f:
        mapped = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    cap = mapped + extra_bytes if hard == resource.RLIM_INFINITY else min(hard,
                                                                          mapped + extra_bytes)
    resource.setrlimit(resource.RLIMIT_AS, (cap, hard))
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (soft, hard))


def place_socket(path):
    """A listening socket under the name, bound by its short relative name (the full path
    may pass the socket-name limit); the caller closes it."""
    listener = socket.socket(socket.AF_UNIX)
    cwd = os.getcwd()
    os.chdir(path.parent)
    try:
        listener.bind(path.name)
    finally:
        os.chdir(cwd)
    return listener


NOT_FILES = {
    "FIFO": (os.mkfifo, errno.ENXIO),
    "link to /dev/zero": (lambda path: path.symlink_to("/dev/zero"), errno.ENXIO),
    "socket": (place_socket, errno.ENXIO),
    "directory": (Path.mkdir, errno.EISDIR),
}


@contextlib.contextmanager
def not_a_file_at(path, thing):
    """NOT_FILES[thing] placed at `path` and memory capped for the scope; yields the errno a
    reader of regular files answers with."""
    place, expected_errno = NOT_FILES[thing]
    held = place(path)
    restore = memory_cap(512 << 20)
    try:
        yield expected_errno
    finally:
        restore()
        if held:
            held.close()
