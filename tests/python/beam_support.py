"""Fixtures of the beam-table tests: a 4-board unit's layout and calibration ranges, stub
device checks that record their calls, and a recording host callback."""

import json
from pathlib import Path

import pytest

from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RetType
from orvcore.qexdev.QEXTableManager import BeamPatternTableManager

FIXTURES = Path(__file__).resolve().parent / "beam_tables"
SN = "D2823E001-28"
DEV_TYPE = 7
LAYOUT = (4, 1, 4)
DR = {"TX": [-10, -5], "RX": [-12, -6]}
COMDR = [[[-6.5, 10.0], [-5.0, 11.0], [-6.0, 10.0], [-5.0, 10.5]],
         [[-7.0, 9.0], [-7.0, 9.5], [-7.0, 9.0], [-7.0, 8.5]]]
ELEDR = [[3.5, 1.0, 3.5, 2.5], [2.0, 2.0, 2.0, 2.0]]
MAX_THETA = 60


class Checks:
    """The device's beam check and IC gain check, as a driver hands them over."""

    def __init__(self):
        self.beam_calls = []
        self.ic_calls = []
        self.refuse_board = None  # index from 0 of a board the IC check refuses

    def beam(self, mode, db, theta, phi, polar):
        self.beam_calls.append((mode, db, theta, phi, polar))
        if abs(theta) > MAX_THETA:
            return RetType(RetCode.ERROR_BF_BEAM, "Set BeamAngle: Invalid theta: %d" % theta)
        return RetType(data=(db, theta, phi % 360))

    def ic_gain(self, mode, board_idx, gain, user_com_gain):
        self.ic_calls.append((mode, board_idx, gain, user_com_gain))
        limit = ELEDR[mode.value][board_idx]
        if board_idx == self.refuse_board or any(g > limit for g in gain):
            return RetType(RetCode.ERROR_BF_GAIN, "gain above %s" % limit)
        return RetType()

    def funcs(self):
        return [self.beam, self.ic_gain]


class Host:
    """A web host's table callback: records every call and answers what it is told to."""

    def __init__(self, answer=None):
        self.calls = []
        self.answer = RetType() if answer is None else answer

    def __call__(self, **kwargs):
        self.calls.append(kwargs)
        return self.answer


def manager(checks=None, layout=LAYOUT, web=False, sn=SN):
    m = BeamPatternTableManager(sn, DEV_TYPE, 64, lambda: layout,
                                (checks or Checks()).funcs(), is_web_mode=web)
    m._updateFreq(28, DR, COMDR, ELEDR)
    return m


def outcome(r):
    return r.RetCode, r.RetMsg


def file_table(m):
    """The table as the manager's file holds it."""
    with open(m._BeamPatternTableManager__path, encoding="utf-8") as f:
        return json.load(f)


def table_path(files_dir, name):
    return files_dir / "BeamTable" / name


def write_doc(files_dir, name, doc, indent=2):
    path = table_path(files_dir, name)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(doc, indent=indent), encoding="utf-8")
    return path


def fixture_doc(name):
    return json.loads((FIXTURES / name).read_text(encoding="utf-8"))


@pytest.fixture
def checks():
    return Checks()


@pytest.fixture
def loaded(files_dir, checks):
    """A manager with a fresh table at 28 GHz without kit."""
    m = manager(checks)
    r = m._load(28)
    assert r.RetCode is RetCode.OK, str(r)
    return m
