"""Fixtures for the facade tests: a temporary working root, fake communication services and
the test driver served for one device type."""

import logging
from types import SimpleNamespace

import pytest

import service_fakes as fakes
import orvcore._orvcore as native
import orvcore.ORVCoreService as facade
from orvcore.QEXUtils import RetType, _Utils
from orvcore.qexdev.device import QEXDevType

DRIVER_TYPE = QEXDevType.DEV_QUARN_ALTO_28A


class CountingLogging:
    applied = 0

    def applyLogger(self):
        CountingLogging.applied += 1


@pytest.fixture
def env(tmp_path, monkeypatch, caplog):
    """A working root in tmp_path; the facade's collaborators replaced by fakes."""
    monkeypatch.chdir(tmp_path)
    saved_dirs = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    comm = fakes.FakeLocalComm()
    web_comms = []

    def make_web_comm(callback, client_id):
        web_comms.append(fakes.FakeWebComm(callback, client_id))
        return web_comms[-1]

    monkeypatch.setattr(facade, "QEXCommService", lambda: comm)
    monkeypatch.setattr(facade, "QEXWebCommService", make_web_comm)
    monkeypatch.setattr(facade, "QEXLogging", CountingLogging)
    CountingLogging.applied = 0
    fakes.FakeDriver.built.clear()
    native.testing.use_device_class(int(DRIVER_TYPE), "service_fakes", "FakeDriver")
    caplog.set_level(logging.DEBUG)
    yield SimpleNamespace(root=tmp_path, comm=comm, web_comms=web_comms, log=caplog)
    native.testing.reset_device_classes()
    _Utils._initRoot(*saved_dirs)


def messages(caplog, logger=None, level=None):
    return [
        r.getMessage()
        for r in caplog.records
        if (logger is None or r.name == logger) and (level is None or r.levelno == level)
    ]


def lines_result(*lines):
    return RetType(data=list(lines))
