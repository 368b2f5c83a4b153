"""The driver base as drivers use it: command entries, sending, stages, the custom-calibration
guard and the device-type registry."""

import copy
import inspect
import pickle

import pytest

import service_fakes as fakes
from round_trips import PICKLE_AND_COPY, slot_is_unset
import orvcore._orvcore as native
from orvcore.QEXCommService import _webConn
from orvcore.QEXPublic import DevInterface, RetCode
from orvcore.QEXUtils import VER, _RspType
from orvcore.qexdev.device import (Device, DevInitState, QEXDevType, State,
                                   deny_when_custom_calibration, getDevClassInfo)


@pytest.fixture
def link():
    return fakes.FakeLink("10.0.0.2", replies={"QUERY_FW_VERSION": "1.2.9", "QUERY_TEMP": 40})


def test_entries_are_sent_by_name_with_their_argument_text(link):
    driver = fakes.FakeDriver("S1", "10.0.0.2", 8, link)
    assert driver._qTemp().RetData == 40
    driver._qTemp(3)
    driver._qTemp(2.5, user_delay=2)
    driver._qTemp("on")
    driver._invoke("_qFWVer")
    assert [(cmd, rsp) for cmd, rsp, _ in link.sent] == [
        ("QUERY_TEMP\r\n", _RspType.RSP_INT), ("QUERY_TEMP 3\r\n", _RspType.RSP_INT),
        ("QUERY_TEMP 2.5\r\n", _RspType.RSP_INT), ("QUERY_TEMP on\r\n", _RspType.RSP_INT),
        ("QUERY_FW_VERSION\r\n", _RspType.RSP_STRING)]
    assert link.sent[2][2] == 2.0 and link.sent[0][2] == 0.01
    driver._cmd_ending = "\n"
    assert driver.queryHWVer().RetCode is RetCode.OK and link.sent[-1][0] == "QUERY_HW_VERSION\n"


@pytest.mark.parametrize("send", [lambda d: d._qTemp("1\r\nREBOOT"),
                                  lambda d: d._sendCMD("SET 1\nREBOOT", _RspType.RSP_INT)])
def test_a_line_break_never_reaches_the_link(link, send):
    driver = fakes.FakeDriver("S1", "10.0.0.2", 8, link)
    with pytest.raises(ValueError, match="line break"):
        send(driver)
    assert link.sent == []


def test_hand_built_commands_and_web_batches():
    host = fakes.RecordingHost()
    conn = fakes.FakeWebConn("S1", host, "c1")
    driver = fakes.FakeDriver("S1", "x", 8, conn)
    assert driver.is_web_mode
    assert driver._sendCMD("STORE 1", _RspType.RSP_INT, False).RetData == 0
    driver._sendCMD("APPLY", _RspType.RSP_INT)
    driver._reboot()
    assert host.payloads() == [["STORE 1\r\n", "APPLY\r\n"], "REBOOT\r\n"]


def test_the_command_table_is_a_live_mapping(link):
    driver = fakes.FakeDriver("S1", "10.0.0.2", 8, link)
    table = driver._cmd_list
    assert table["_qTemp"] == ("QUERY_TEMP", _RspType.RSP_INT)
    assert list(table)[:2] == ["_querySN", "_qHWVer"] and "_qMAC" in table
    table["_qHWVer"] = ("QUERYHWV?", _RspType.RSP_STRING)
    del table["_qLoaderVer"]
    assert table.keys().index("_qHWVer") == 1 and "_qLoaderVer" not in driver._cmd_list
    with pytest.raises(AttributeError):
        driver._qLoaderVer()
    with pytest.raises(KeyError):
        del table["_qLoaderVer"]
    with pytest.raises(TypeError):
        table["_bad"] = ("WORD", 2)


def test_stages_and_firmware_gate(link):
    driver = fakes.FakeDriver("S1", "10.0.0.2", 8, link)
    assert driver._dev_state is DevInitState.ST_COMM and State is DevInitState
    assert [driver._checkState(s) for s in State] == [True, False, False, False, False]
    driver._dev_state = State.ST_DEV_INIT
    assert driver._checkState(State.ST_COMM) and not driver._checkState(State.ST_CALI_TABLE)
    driver._instanceInit(False)
    assert driver._dev_state is State.ST_INIT_OK and driver._checkState(State.ST_TESSEL_TABLE)
    assert str(driver._fw_ver) == "v1.2.9"
    assert driver.checkFWVersion("1.2.9").RetCode is RetCode.OK
    ret = driver.checkFWVersion("1.2.10")
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.ERROR_FW_NOT_SUPPORT,
        "This FW ver: v1.2.9 not support this function, please upgrade to v1.2.10 or later")


# A hardware version passes when it equals one of the versions given (1.0 is not 1.0.0);
# without one, the driver's own hardware version is checked.
@pytest.mark.parametrize("versions, check, ok", [
    ([VER("1.0")], VER("1.0"), True),
    ([VER("0.9"), "v1.0"], "1.0", True),
    ([VER("1.0")], None, True),
    ([VER("1.0")], VER("1.0.0"), False),
    ([VER("1.0")], VER("1.1"), False),
    ([], VER("1.0"), False),
])
def test_hardware_gate(link, caplog, versions, check, ok):
    driver = fakes.FakeDriver("S1", "10.0.0.2", 8, link)
    driver._hw_ver = VER("1.0")
    ret = driver.checkHWVersion(versions, check_version=check)
    if ok:
        assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    else:
        message = "This HW ver: %s not support this function" % check
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_NOT_SUPPORT, message)
        assert message in caplog.messages
    assert link.sent == []


def test_custom_calibration_guard(link):
    driver = fakes.FakeDriver("S1", "10.0.0.2", 8, link)
    method = fakes.FakeDriver.setGain
    assert (method.__name__, method.__doc__) == ("setGain", "Sets the gain of one chain.")
    assert str(inspect.signature(method)) == "(self, gain, chain=1)"
    assert driver.setGain(3, chain=2).RetCode is RetCode.OK
    assert link.sent[-1][0] == "SET_GAIN 2 3\r\n"
    driver._instanceInit(True)
    sent = len(link.sent)
    ret = driver.setGain(3)
    assert ret.RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT and len(link.sent) == sent


def test_construction_arguments(link):
    driver = Device(sn="P1", address="/dev/ttyUSB0", devtype=QEXDevType.DEV_PD_COMPORT,
                    connection=link, devinterface=DevInterface.COMPORT)
    assert (driver.sn, driver.devtype, driver._dev_interface) == (
        "P1", int(QEXDevType.DEV_PD_COMPORT), DevInterface.COMPORT)
    assert Device("R1", "17", 23, link)._dev_interface is DevInterface.USB
    assert Device("Q1", "a", 8, link)._getCurrentDevClassInfo() == ("orvcore.qexdev.device", "Device")
    assert fakes.FakeDriver("Q1", "a", 8, link)._getCurrentDevClassInfo() == (
        "service_fakes", "FakeDriver")
    with pytest.raises(TypeError):
        Device(5, "a", 8, link)


def test_a_driver_pickles_with_its_own_attributes():
    conn = fakes.FakeWebConn("S1", None, "c1")
    driver = fakes.FakeDriver("S1", "x", 8, conn)
    driver._cmd_list["_qHWVer"] = ("QUERYHWV?", _RspType.RSP_STRING)
    driver._dev_state = State.ST_CALI_TABLE
    copy = pickle.loads(pickle.dumps(driver))
    assert type(copy) is fakes.FakeDriver and copy.label == "fake S1"
    assert copy._cmd_list.items() == driver._cmd_list.items()
    assert (copy._dev_state, copy.is_web_mode, copy.connection.sn) == (State.ST_CALI_TABLE, True, "S1")


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize("cls", [Device, fakes.FakeDriver])
def test_a_driver_on_a_web_link_pickles_at_every_protocol(cls, protocol):
    driver = cls("S1", "x", 8, _webConn("S1", None, "c1"))
    copy = pickle.loads(pickle.dumps(driver, protocol))
    assert type(copy) is cls and copy.sn == "S1"
    link = copy.connection
    assert (type(link), link.sn, link.web_client_id, link.web_callback) == (_webConn, "S1", "c1", None)


class SlottedDriver(Device):
    """Keeps its fields in slots, one of them private; construction labels it."""
    __slots__ = ("label", "__key", "spare")

    def __init__(self, sn, address, devtype, connection):
        super().__init__(sn, address, devtype, connection)
        self.label = "unlabelled"


class SlottedBenchDriver(SlottedDriver):
    """Slots of its own on top of its parent's, and a __dict__ for the rest."""
    __slots__ = ("bench", "__dict__")


def web_driver(cls):
    return cls("S1", "x", 8, _webConn("S1", None, "c1"))


@pytest.mark.parametrize(
    "round_trip", PICKLE_AND_COPY + [pytest.param(copy.deepcopy, id="deepcopy")])
def test_a_subclass_keeps_its_slots(round_trip):
    driver = web_driver(SlottedBenchDriver)
    driver.label = "bench-7"
    driver._SlottedDriver__key = "k-1"
    driver.bench = 3
    driver.runs = 99
    _, (fields, slots) = driver.__getstate__()
    assert fields == {"runs": 99}
    assert slots == {"bench": 3, "label": "bench-7", "_SlottedDriver__key": "k-1"}

    restored = round_trip(driver)
    assert type(restored) is SlottedBenchDriver and vars(restored) == {"runs": 99}
    assert (restored.label, restored._SlottedDriver__key, restored.bench) == ("bench-7", "k-1", 3)
    assert slot_is_unset(restored, "spare")
    assert (restored.sn, restored.connection.web_client_id) == ("S1", "c1")


@pytest.mark.parametrize("round_trip", [PICKLE_AND_COPY[0], PICKLE_AND_COPY[-1]])
def test_a_slot_left_unset_stays_unset(round_trip):
    driver = web_driver(SlottedDriver)
    del driver.label
    assert driver.__getstate__()[1] == {}  # nothing of the instance's own to save
    assert slot_is_unset(round_trip(driver), "label")


def test_a_state_without_slots_still_loads():
    state = web_driver(Device).__getstate__()
    restored = SlottedDriver.__new__(SlottedDriver)
    restored.__setstate__(state)
    assert restored.sn == "S1" and slot_is_unset(restored, "label")


@pytest.mark.parametrize(
    "make_state, error",
    [
        (lambda base: (base, ({}, {"nope": 1})), ValueError),
        (lambda base: (base, ({}, {"bench": 1})), ValueError),  # a slot of a subclass
        (lambda base: (base, ({}, {"label": "x"}), {}), TypeError),
        (lambda base: (base, ({}, {"label": "x"}, {})), TypeError),
        (lambda base: (base, ({}, [("label", "x")])), TypeError),
        (lambda base: (base, ({}, None)), TypeError),
        (lambda base: (base, (None, {"label": "x"})), TypeError),
        (lambda base: (None, ({}, {"label": "x"})), TypeError),
        (lambda base: [base, ({}, {"label": "x"})], TypeError),
    ],
    ids=["unknown-slot", "foreign-slot", "triple", "own-triple", "slots-not-dict", "slots-none",
         "fields-none", "base-none", "list"],
)
def test_a_refused_slot_state_restores_nothing(make_state, error):
    base, _ = web_driver(Device).__getstate__()
    driver = SlottedDriver.__new__(SlottedDriver)
    with pytest.raises(error):
        driver.__setstate__(make_state(base))
    assert slot_is_unset(driver, "label")
    driver.__setstate__((base, ({}, {"label": "x"})))  # the refusal built no driver
    assert (driver.sn, driver.label) == ("S1", "x")


def test_device_types():
    assert QEXDevType.DEV_RVM_USB == 23 and all(member != 0 for member in QEXDevType)
    with pytest.raises(ValueError):
        QEXDevType(0)
    # "," + the detector's type must not begin any other field a scan line can hold.
    pd_field = "," + str(QEXDevType.DEV_PD_COMPORT.value)
    fields = [str(m.value) for m in QEXDevType if m is not QEXDevType.DEV_PD_COMPORT]
    assert not any(("," + f).startswith(pd_field) for f in fields + ["10.0.0.2", "2", "DFU"])
    module, name = getDevClassInfo(QEXDevType.DEV_UD_00E)
    assert (module.__name__, name) == ("orvcore.qexdev.DevOstrel", "Ostrel")
    # A type whose driver module this build lacks fails as the host's import does.
    native.testing.use_device_class(int(QEXDevType.DEV_UD_00E), "orvcore.qexdev.DevNotBuilt",
                                    "NotBuilt")
    try:
        with pytest.raises(ModuleNotFoundError):
            getDevClassInfo(QEXDevType.DEV_UD_00E)
    finally:
        native.testing.reset_device_classes()
