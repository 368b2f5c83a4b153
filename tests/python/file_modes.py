"""Running a test's work as a user whom file modes bind: root's override of them
(CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER) is dropped in a child process for the
work, or the child becomes another user altogether."""

import ctypes
import os
import pickle

import pytest

_CAP_VERSION_3 = 0x20080522
_DROPPED = (1 << 1) | (1 << 2) | (1 << 3)  # CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER


class _Header(ctypes.Structure):
    _fields_ = [("version", ctypes.c_uint32), ("pid", ctypes.c_int)]


class _Data(ctypes.Structure):
    _fields_ = [("effective", ctypes.c_uint32), ("permitted", ctypes.c_uint32),
                ("inheritable", ctypes.c_uint32)]


def _drop_override():
    """Drops the three capabilities from this (single-threaded, forked) process; False when the
    system refuses."""
    libc = ctypes.CDLL(None, use_errno=True)
    header = _Header(_CAP_VERSION_3, 0)
    data = (_Data * 2)()
    if libc.capget(ctypes.byref(header), data) != 0:
        return False
    for half in data:
        for field in ("effective", "permitted", "inheritable"):
            setattr(half, field, getattr(half, field) & ~_DROPPED)
    return libc.capset(ctypes.byref(header), data) == 0


def _child(become, work, write_end):
    try:
        answer = ("refused",) if not become() else ("done", work())
    except BaseException as e:  # noqa: BLE001 - handed to the parent, which raises it
        answer = ("raised", e)
    with os.fdopen(write_end, "wb") as out:
        pickle.dump(answer, out)


def without_dac_override(work):
    """work()'s answer (or the error it raised), computed where file modes bind: directly for
    a normal user, in a forked child without root's override for root."""
    if os.geteuid() != 0:
        return work()
    return _in_child(_drop_override, work)


def as_user(uid, groups, work):
    """work()'s answer (or the error it raised), computed in a forked child that is user `uid`
    with primary group `uid` and the supplementary `groups`; skips unless run as root."""
    if os.geteuid() != 0:
        pytest.skip("becoming another user needs root")

    def become():
        os.setgroups(list(groups))
        os.setgid(uid)
        os.setuid(uid)
        return True

    return _in_child(become, work)


def _in_child(become, work):
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            _child(become, work, write_end)
        finally:
            os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as f:
        data = f.read()
    os.waitpid(pid, 0)
    answer = pickle.loads(data)
    if answer[0] == "refused":
        pytest.skip("the system does not let the child change its rights")
    if answer[0] == "raised":
        raise answer[1]
    return answer[1]
