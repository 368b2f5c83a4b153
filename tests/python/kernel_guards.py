"""The kernel's link and file guards (/proc/sys/fs/protected_*) as the tests see them. They
are machine-wide: a test that switches one on holds a lock on the whole machine for the time,
and a test whose outcome depends on them reads them under the same lock, so test groups
running side by side never see a setting change under them."""

import fcntl
from contextlib import contextmanager
from pathlib import Path

import pytest

_SETTINGS = Path("/proc/sys/fs")
_LOCK = "/run/lock/orvcore-tests-kernel-guards"


@contextmanager
def _locked(kind):
    with open(_LOCK, "a") as lock:  # a flock needs no write, but the file may be new
        fcntl.flock(lock, kind)
        yield


@contextmanager
def switched_on(setting):
    """The guard `setting` switched on, as most systems have it, and put back as it was after
    the test, whatever its outcome; skips where it cannot be switched."""
    switch = _SETTINGS / setting
    with _locked(fcntl.LOCK_EX):
        try:
            before = switch.read_text()
            switch.write_text("1")
        except OSError as e:
            pytest.skip(f"the guard cannot be switched on here: {e}")
        try:
            yield
        finally:
            switch.write_text(before)


@contextmanager
def held_steady():
    """Yields whether the guard on files in sticky folders (protected_regular) is on; it stays
    so until the block ends."""
    with _locked(fcntl.LOCK_SH):
        try:
            on = (_SETTINGS / "protected_regular").read_text().strip() != "0"
        except OSError:
            on = False
        yield on
