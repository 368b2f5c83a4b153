"""What the surface controller tests share: the simulated controller on the path, the facade,
open links to the simulator and drivers built over them."""

import logging

import pytest

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _TCPConn
from orvcore.qexdev.DevMetasurface import RISController
from orvcore.qexdev.device import QEXDevType



SN = "RIS-24010001"
CONTROLLER = QEXDevType.DEV_RIS_CONTROLLER
RDTOOL = QEXDevType.DEV_RIS_RDTOOL


def device_messages(caplog, level=logging.INFO):
    return [r.getMessage() for r in caplog.records
            if r.name == "QEXDevice" and r.levelno == level]


@pytest.fixture
def facade(tmp_path, clock):
    svc = ORVCoreService(working_root=str(tmp_path))
    yield svc
    svc.DeInitDev(SN)


@pytest.fixture
def links():
    """links(sim): an open link to the simulated controller, closed after the test."""
    opened = []

    def open_link(sim):
        conn = _TCPConn(sim.host)
        assert conn.initConnection()
        opened.append(conn)
        return conn
    yield open_link
    for conn in opened:
        conn.closeConnection()


@pytest.fixture
def build(links, clock):
    """build(sim, cls=RISController): the driver made directly over a link, as the facade
    makes it."""
    def make(sim, cls=RISController):
        return cls(SN, sim.host, int(CONTROLLER if cls is RISController else RDTOOL), links(sim))
    return make
