"""The web-mode connection: commands go to the hosting application's callback."""

import pytest

from orvcore.QEXCommService import DevConnection, _webConn
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RetType, RspType


class Host:
    """Records each call and what the queue it was given held at that moment."""

    def __init__(self, result=None):
        self.calls = []
        self.result = result if result is not None else object()

    def __call__(self, sn, payload, rsp):
        self.calls.append((sn, payload, list(payload) if isinstance(payload, list) else None,
                           rsp))
        return self.result


@pytest.fixture
def host():
    return Host()


@pytest.fixture
def conn(host):
    return _webConn("SN001", host, "client-7")


def test_fields_and_kind(conn, host):
    assert (conn.sn, conn.web_client_id, conn.web_callback) == ("SN001", "client-7", host)
    assert conn._batch_cmd_list == []
    assert not isinstance(conn, DevConnection)
    assert not hasattr(conn, "initConnection")


def test_single_command_goes_out_at_once(conn, host):
    cmd = "FREQ?\r\n"
    assert conn.sendCmd(cmd) is host.result
    assert host.calls == [("SN001", cmd, None, RspType.RSP_NONE)]
    assert host.calls[0][1] is cmd


def test_queued_commands_go_out_as_one_list(conn, host):
    for cmd in ("A", "B"):
        ret = conn.sendCmd(cmd, RspType.RSP_INT, apply_sending=False)
        assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, 0)
    assert host.calls == []
    assert conn.sendCmd("C", RspType.RSP_STRING) is host.result
    (sn, payload, seen, rsp), = host.calls
    assert (sn, seen, rsp) == ("SN001", ["A", "B", "C"], RspType.RSP_STRING)
    # The host was handed the connection's own list, emptied once it returned.
    assert payload is conn._batch_cmd_list and payload == []


@pytest.mark.parametrize("apply, queued", [(0, True), ("", True), (None, True), ([1], False)])
def test_apply_sending_is_a_truth_value(conn, host, apply, queued):
    conn.sendCmd("X", apply_sending=apply)
    assert (host.calls == []) is queued


def test_time_out_becomes_a_conn_param_command(conn, host):
    conn.setConnTimeout(20)
    conn.setConnTimeout(2.7)
    assert [c[1] for c in host.calls] == ["conn_param:20", "conn_param:2"]
    assert {c[3] for c in host.calls} == {RspType.RSP_NONE}
    with pytest.raises(TypeError):
        conn.setConnTimeout("5")
    with pytest.raises(TypeError):
        conn.setConnTimeout()
    conn.sendCmd("Q", apply_sending=False)
    assert conn.setConnTimeout(3) is None
    assert host.calls[-1][2] == ["Q", "conn_param:3"]
    assert _webConn.setConnTimeout.__doc__ == "Set connection timeout."


@pytest.mark.parametrize("sn, client", [("SN", None), (None, "c"), ("SN", 5),
                                        (type("S", (str,), {})("SN"), "c")])
def test_sn_and_client_id_must_be_exactly_text(sn, client):
    with pytest.raises(TypeError):
        _webConn(sn, lambda *a: None, client)


def test_failed_hand_over_keeps_the_queue(conn, host):
    conn.set_web_callback(None)
    assert conn.web_callback is None
    assert conn.sendCmd("A", apply_sending=False).RetData == 0
    with pytest.raises(TypeError):
        conn.sendCmd("B")
    assert conn._batch_cmd_list == ["A", "B"]

    def failing(sn, payload, rsp):
        raise RuntimeError("host down")

    conn.set_web_callback(failing)
    with pytest.raises(RuntimeError, match="host down"):
        conn.sendCmd("C")
    assert conn._batch_cmd_list == ["A", "B", "C"]

    conn.set_web_callback(host)
    assert conn.sendCmd("D") is host.result
    assert host.calls[-1][2] == ["A", "B", "C", "D"] and conn._batch_cmd_list == []


def test_results_come_back_unchanged(host):
    for result in (RetType(RetCode.ERROR, "x"), {"any": "value"}, 7):
        host.result = result
        assert _webConn("SN", host, "c").sendCmd(object(), RspType.RSP_BOOL) is result
