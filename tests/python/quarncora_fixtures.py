"""The dual-polarisation beamformer's simulator and a facade that has initialised it, shared
by its tests."""

import pytest

from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _TCPConn
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RetType
from orvcore.qexdev.DevQuarnCora import QuarnCora
from orvcore.qexdev.device import QEXDevType

from quarncora import QuarnCoraSim

SN = "QC-0001"


@pytest.fixture
def sim():
    with QuarnCoraSim() as instrument:
        yield instrument


@pytest.fixture
def svc(sim, clock, tmp_path, monkeypatch):
    """A facade with the simulated instrument initialised; the construction lines cleared."""
    monkeypatch.chdir(tmp_path)
    service = ORVCoreService()
    assert service.initDev(SN, sim.host, QEXDevType.DEV_QUARNCORA).RetCode is RetCode.OK
    sim.clear()
    yield service
    service.DeInitDev(SN)


def driver_on(sim):
    """A driver built directly over a TCP link to the simulator, and the link."""
    link = _TCPConn(sim.host)
    assert link.initConnection()
    return QuarnCora(SN, sim.host, int(QEXDevType.DEV_QUARNCORA), link), link


def web_call(operation, replies, *args):
    """One operation through a facade in web mode, the host answering from `replies`."""
    def host(sn, payload, rsp_type):
        return RetType(data={"ExtCtrl_EN?\r\n": "0", **replies}.get(payload, "1.0.0"))

    service = ORVCoreService(web_callback=host, web_client_id="client-1")
    assert service.initDev(SN, "unused", QEXDevType.DEV_QUARNCORA).RetCode is RetCode.OK
    return getattr(service, operation)(SN, *args)
