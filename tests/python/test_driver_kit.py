"""The driver family kit through the probe, the library's worked-example family: its module
under orvcore.qexdev, operations bound with keyword names and defaults, switched-off
operations, and the facade driving it over the simulated instrument, locally and through a
web host's callback."""

import pickle

import pytest

import orvcore._orvcore as native
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _TCPConn
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RetType, RspType
from orvcore.qexdev import DevProbe
from orvcore.qexdev.device import QEXDevType

from tcp_instrument import BASE_DIALOGUE, BLANKS, Dialogue, Reply, TcpInstrument

PROBE_TYPE = QEXDevType.DEV_QUARN_ALTO_28A
# The probe's dialogue: a table plus two set/query pairs.
PROBE_DIALOGUE = (Dialogue(BASE_DIALOGUE, {"QUERY_FW_VERSION": Reply.text("1.4.0"),
                                           "QUERY_COUNT": Reply.text("12")})
                  .pair("SET_LEVEL", "QUERY_LEVEL", initial="0.0")
                  .pair("SET_LABEL", "QUERY_LABEL"))


class RecordingLink:
    """A link that is no library link: reached by name, answering 0 (accepted) or text."""

    def __init__(self):
        self.sent = []

    def sendCmd(self, cmd, rspType=RspType.RSP_NONE, user_delay=0.01):
        self.sent.append((cmd, rspType, user_delay))
        return RetType(data=0 if rspType is RspType.RSP_INT else "2.5")


@pytest.fixture
def probe_type(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    native.testing.use_device_class(int(PROBE_TYPE), "orvcore.qexdev.DevProbe", "Probe")
    yield PROBE_TYPE
    native.testing.reset_device_classes()


def test_the_family_module_is_importable_and_its_drivers_pickle():
    from orvcore.qexdev import DevProbe
    import orvcore.qexdev.DevProbe as by_path
    assert DevProbe is by_path
    assert DevProbe.Probe.__module__ == "orvcore.qexdev.DevProbe"
    assert issubclass(DevProbe.ProbeLite, DevProbe.Probe)
    probe = DevProbe.Probe("P1", "addr", 8, None)
    assert "_qLevel" in probe._cmd_list  # the family's table, filled in the second phase
    again = pickle.loads(pickle.dumps(probe))
    assert type(again) is DevProbe.Probe and again.sn == "P1"


def test_operations_take_the_systems_keywords_and_defaults():
    from orvcore.qexdev.DevProbe import Probe
    link = RecordingLink()
    probe = Probe("P1", "addr", 8, link)
    assert probe.setLevel(1.5).RetCode is RetCode.OK
    assert probe.setLevel(level=2, apply_sending=False).RetCode is RetCode.OK
    assert [cmd for cmd, _, _ in link.sent] == ["SET_LEVEL 1.5\r\n", "SET_LEVEL 2.0\r\n"]
    with pytest.raises(TypeError):
        probe.setLevel(lvl=1)
    # Arguments reach the operation as they are: its own conversion refuses them.
    with pytest.raises(ValueError, match="could not convert string to float: 'loud'"):
        probe.setLevel("loud")
    with pytest.raises(ValueError, match="line break"):
        probe.setLabel("a\nREBOOT")
    assert len(link.sent) == 2
    level = probe.getLevel()
    assert level.RetData == 2.5 and type(level.RetData) is float


def test_a_switched_off_operation_answers_not_supported():
    from orvcore.qexdev.DevProbe import Probe, ProbeLite
    link = RecordingLink()
    stub = ProbeLite.setLabel
    assert (stub.__name__, stub.__qualname__, stub.__doc__) == (
        "setLabel", "ProbeLite.setLabel", "Not supported in ProbeLite")

    class Bench(ProbeLite):
        pass
    for cls in (ProbeLite, Bench):
        ret = cls("P1", "addr", 8, link).setLabel("x", anything=1)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_NOT_SUPPORT,
                                             "setLabel is not supported in ProbeLite")
    assert Probe("P1", "addr", 8, link).setLabel("x").RetCode is RetCode.OK
    assert [cmd for cmd, _, _ in link.sent] == ["SET_LABEL x\r\n"]


def test_disable_methods_decorates_a_python_class():
    from orvcore.qexdev.DevProbe import Probe, disable_methods
    decorator = disable_methods("getCount", "selfTest")
    assert decorator.method_names == ("getCount", "selfTest")

    @decorator
    class Quiet(Probe):
        pass
    ret = Quiet("P1", "addr", 8, RecordingLink()).selfTest()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_NOT_SUPPORT,
                                         "selfTest is not supported in Quiet")
    assert Probe.getCount is not Quiet.getCount
    with pytest.raises(TypeError):
        disable_methods("a", strict=True)
    with pytest.raises(TypeError, match="cls"):
        disable_methods("a")(Quiet("P1", "addr", 8, None))
    with pytest.raises(TypeError):
        disable_methods(1)(Quiet)


@pytest.fixture
def sim():
    with TcpInstrument(PROBE_DIALOGUE) as instrument:
        yield instrument


def test_facade_drives_the_probe_over_the_simulator(sim, probe_type, clock):
    svc = ORVCoreService()
    assert svc.initDev("P1", sim.host, probe_type).RetCode is RetCode.OK
    assert svc.setLevel("P1", 3.5).RetCode is RetCode.OK
    assert svc.getLevel(sn="P1").RetData == 3.5
    assert svc.setLabel("P1", label="bench").RetCode is RetCode.OK
    assert svc.getLabel("P1").RetData == "bench"
    assert svc.getCount("P1").RetData == 12
    sim.refuse("SET_LEVEL")
    refused = svc.setLevel("P1", 1)
    assert refused.RetCode is RetCode.ERROR_CMD and refused.RetMsg.startswith("Set level refused")
    sim.refuse("SET_LEVEL", False)
    assert svc.setLevel("P1", 1).RetCode is RetCode.OK
    assert sim.values["SET_LEVEL"] == "1.0"
    svc.DeInitDev("P1")


class ExtendedProbe(DevProbe.Probe):
    """Extends the probe's table and its initialisation; the facade serves it by name."""

    def _initDevCmd(self):
        super()._initDevCmd()
        self._cmd_list["_qExtra"] = ("QUERY_COUNT", RspType.RSP_STRING)

    def _instanceInit(self, is_custom_calibration=False):
        ret = super()._instanceInit(is_custom_calibration)
        ret.RetData = "initialised by the subclass"
        return ret

    def extraCount(self):
        return self._qExtra()


def test_a_python_subclass_extends_the_table_and_initialisation(sim, clock, tmp_path,
                                                                 monkeypatch):
    monkeypatch.chdir(tmp_path)
    native.testing.use_device_class(int(PROBE_TYPE), __name__, "ExtendedProbe")
    try:
        svc = ORVCoreService()
        ret = svc.initDev("P1", sim.host, PROBE_TYPE)
        assert (ret.RetCode, ret.RetData) == (RetCode.OK, "initialised by the subclass")
        assert svc.extraCount("P1").RetData == "12"
        assert svc.setLevel("P1", 3.5).RetCode is RetCode.OK  # the probe's own entries stay
        svc.DeInitDev("P1")
    finally:
        native.testing.reset_device_classes()
    built = ExtendedProbe("P2", "addr", 8, RecordingLink())
    assert {"_qLevel", "_qExtra"} <= set(built._cmd_list)
    assert "_qExtra" not in DevProbe.Probe("P3", "addr", 8, None)._cmd_list


def test_a_driver_and_a_call_on_the_link_pause_alike(sim, clock):
    """Without a pause of its own a command waits the link's default, whichever way it goes."""
    from orvcore.qexdev.DevProbe import Probe
    sim.dialogue["QUERY_LABEL"] = BLANKS
    link = _TCPConn(sim.host)
    assert link.initConnection()
    clock.clear_sleeps()
    link.sendCmd("QUERY_LABEL\r\n", RspType.RSP_STRING)
    by_link = list(clock.sleeps)
    link.closeConnection()
    assert by_link == [0.01, 0.01, 0.01]

    link = _TCPConn(sim.host)
    assert link.initConnection()
    clock.clear_sleeps()
    assert Probe("P1", sim.host, 8, link).getLabel().RetData == ""
    assert clock.sleeps == by_link
    link.closeConnection()


def test_a_library_link_is_reached_through_the_core_and_a_subclass_by_name(sim, clock):
    from orvcore.qexdev.DevProbe import Probe

    class Counting(_TCPConn):
        sent = []

        def sendCmd(self, cmd, rspType=RspType.RSP_NONE, user_delay=0.01):
            Counting.sent.append(cmd)
            return super().sendCmd(cmd, rspType, user_delay)

    for cls in (_TCPConn, Counting):
        link = cls(sim.host)
        assert link.initConnection()
        probe = Probe("P1", sim.host, 8, link)
        assert probe.connection is link
        assert probe.getCount().RetData == 12
        link.closeConnection()
    assert Counting.sent == ["QUERY_COUNT\r\n"]


def test_web_mode_end_to_end(probe_type):
    """Facade -> QEXWebCommService -> _webConn -> the host's callback, with a C++ driver."""
    calls = []

    def host(sn, payload, rsp_type):
        # The queued list is the connection's own and is emptied after the call: keep a copy.
        calls.append((sn, list(payload) if isinstance(payload, list) else payload, rsp_type))
        if payload == "QUERY_FW_VERSION\r\n":
            return RetType(data="1.4.0")
        return RetType(data="4.5" if isinstance(payload, list) else 0)

    svc = ORVCoreService(web_callback=host, web_client_id="client-1")
    assert svc.initDev("P1", "unused", probe_type).RetCode is RetCode.OK
    assert type(svc.getDeviceConnection("P1").RetData).__name__ == "_webConn"
    assert svc.setLevel("P1", 4.5, apply_sending=False).RetCode is RetCode.OK
    assert svc.getLevel("P1").RetData == 4.5
    assert svc.DeInitDev("P1").RetCode is RetCode.OK
    assert calls == [
        ("P1", "QUERY_FW_VERSION\r\n", RspType.RSP_STRING),
        ("P1", ["SET_LEVEL 4.5\r\n", "QUERY_LEVEL\r\n"], RspType.RSP_STRING),
        ("P1", "disconnect", RspType.RSP_NONE),
    ]


@pytest.mark.parametrize("module, name, count_error, count_text", [
    ("DevFreqShifter", "UDConverter", TypeError,
     "UDConverter.__init__() takes 4 or 5 positional arguments but 3 were given"),
    ("DevMetasurface", "RISController", TypeError,
     "RISController.__init__() takes 4 or 5 positional arguments but 3 were given"),
    ("DevMetasurface", "RISRdtool", TypeError,
     "RISRdtool.__init__() takes 4 or 5 positional arguments but 3 were given"),
    ("DevPowerSense", "PD", ValueError,
     "PD init requires 4 parameters: sn, address, devtype, connection"),
])
def test_positional_constructors_refuse_keywords_and_other_counts(module, name, count_error,
                                                                  count_text):
    cls = getattr(__import__(f"orvcore.qexdev.{module}", fromlist=[name]), name)
    with pytest.raises(TypeError, match=rf"^{name}.__init__\(\) got an unexpected keyword "
                                        r"argument 'connection'$"):
        cls("SN1", "127.0.0.1", 1, connection=None)
    with pytest.raises(count_error) as refused:
        cls("SN1", "127.0.0.1", 1)
    assert str(refused.value) == count_text
