"""QEXWebCommService hands out one web link per serial number, built from the callback and
client id it holds. The links here are a recording stand-in for the package's `_webConn`,
which the service looks up by name each time it makes a link."""

import pytest

import orvcore.QEXCommService as comm
from orvcore.QEXCommService import QEXWebCommService
from orvcore.QEXUtils import RspType


class RecordingWebConn:
    made = []

    def __init__(self, *args, **kwargs):
        self.args, self.kwargs = args, kwargs
        self.sn, self.callback, self.client_id = args
        RecordingWebConn.made.append(self)

    def sendCmd(self, cmd, rspType, apply_sending=True):
        return self.callback(self.sn, cmd, rspType)


@pytest.fixture
def web_links(monkeypatch):
    RecordingWebConn.made = []
    monkeypatch.setattr(comm, "_webConn", RecordingWebConn, raising=False)
    return RecordingWebConn.made


def recorder():
    calls = []

    def callback(sn, payload, rspType):
        calls.append((sn, payload, rspType))
        return f"reply to {payload}"

    return callback, calls


def test_each_init_makes_a_new_link_and_the_old_one_keeps_working(web_links):
    callback, calls = recorder()
    service = QEXWebCommService(callback, "client-7")
    first = service.initDeviceConn("SN1")
    second = service.initDeviceConn(sn="SN1")
    assert first is not second and first is web_links[0]
    assert web_links[0].args == ("SN1", callback, "client-7") and web_links[0].kwargs == {}
    assert web_links[0].callback is callback
    assert first.sendCmd("STAT?\r\n", RspType.RSP_STRING) == "reply to STAT?\r\n"
    assert second.sendCmd("IDN?\r\n", RspType.RSP_STRING) == "reply to IDN?\r\n"
    assert calls == [("SN1", "STAT?\r\n", RspType.RSP_STRING), ("SN1", "IDN?\r\n", RspType.RSP_STRING)]


def test_new_callback_reaches_only_links_made_afterwards(web_links):
    old, old_calls = recorder()
    new, new_calls = recorder()
    service = QEXWebCommService(web_callback=old, web_client_id="client-7")
    before = service.initDeviceConn("SN1")
    service.set_web_callback(web_callback=new)
    after = service.initDeviceConn("SN2")
    before.sendCmd("A", RspType.RSP_NONE)
    after.sendCmd("B", RspType.RSP_NONE)
    assert [c[1] for c in old_calls] == ["A"] and [c[1] for c in new_calls] == ["B"]
    service.set_web_callback(None)
    assert service.initDeviceConn("SN3").callback is None


def test_callback_is_stored_without_a_test(web_links):
    QEXWebCommService("not callable", "client").initDeviceConn("SN1")
    assert web_links[0].callback == "not callable"


class SubStr(str):
    pass


@pytest.mark.parametrize("bad", [None, 7, SubStr("client")])
def test_client_id_and_serial_number_must_be_plain_text(web_links, bad):
    with pytest.raises(TypeError):
        QEXWebCommService(print, bad)
    with pytest.raises(TypeError):
        QEXWebCommService(print, "client").initDeviceConn(bad)
    assert web_links == []
