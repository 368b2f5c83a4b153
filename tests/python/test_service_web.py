"""Web mode: the host's callback, its hand-over to a new one, serialisation and shutdown."""

import copy
import logging
import pickle

import pytest

import service_fakes as fakes
from round_trips import PICKLE_AND_COPY, slot_is_unset
from service_fixtures import DRIVER_TYPE, lines_result, messages
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import _RspType, _Utils

FW = {"QUERY_FW_VERSION": "1.2.11", "QUERY_TEMP": 41}
CORE_KEYS = ["running", "version", "_ORVCoreService__working_root", "_ORVCoreService__files_dir",
             "_ORVCoreService__log_dir", "_ORVCoreService__logger", "web_client_id",
             "_ORVCoreService__scan_info", "_ORVCoreService__scan_dfu",
             "_ORVCoreService__deviceList"]


def web_service(host, *sns, client_id="client-1", cls=ORVCoreService):
    svc = cls(web_callback=host, web_client_id=client_id)
    svc.scanDevices(callback=lambda m, i: lines_result(*("%s,10.0.0.%d,8" % (sn, n)
                                                         for n, sn in enumerate(sns))))
    for sn in sns:
        assert svc.initDev(sn).RetCode is RetCode.OK
    return svc


def test_web_mode_end_to_end(env):
    host = fakes.RecordingHost(replies=FW)
    svc = web_service(host, "S1")
    ret = svc.getTemperature("S1")
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, 41)
    assert svc.DeInitDev("S1").RetCode is RetCode.OK
    assert host.calls == [("S1", "QUERY_FW_VERSION\r\n", _RspType.RSP_STRING),
                          ("S1", "QUERY_TEMP\r\n", _RspType.RSP_INT),
                          ("S1", "disconnect", _RspType.RSP_NONE)]
    assert env.comm.connects == []
    driver = fakes.FakeDriver.built["S1"]
    assert driver.is_web_mode and driver.connection.web_client_id == "client-1"


def test_a_new_web_callback_gives_every_driver_a_new_connection(env):
    old, new = fakes.RecordingHost(replies=FW), fakes.RecordingHost(replies=FW)
    svc = web_service(old, "S1", "S2")
    before = {sn: svc.getDeviceConnection(sn).RetData for sn in ("S1", "S2")}
    svc._setWebCallback(new)
    assert "Set web callback" in messages(env.log, level=logging.INFO)
    for sn in ("S1", "S2"):
        conn = svc.getDeviceConnection(sn).RetData
        assert conn is not before[sn] and conn is env.web_comms[-1].connections[sn]
        assert (conn.web_callback, conn.web_client_id) == (new, "client-1")
    old.calls.clear()
    svc.getTemperature("S2")
    assert (old.calls, new.payloads()) == ([], ["QUERY_TEMP\r\n"])

    svc._setWebCallback(None)
    assert "Clear web callback" in messages(env.log, level=logging.INFO)
    assert svc.getDeviceConnection("S1").RetData.web_callback is None
    assert svc.DeInitDev("S1").RetCode is RetCode.OK


def test_without_a_client_id_a_new_callback_changes_nothing(env):
    svc = ORVCoreService()
    svc.initDev("S1", "10.0.0.2", DRIVER_TYPE)
    link = svc.getDeviceConnection("S1").RetData
    env.log.clear()
    svc._setWebCallback(fakes.RecordingHost())
    assert env.web_comms == [] and env.log.records == []
    assert svc.getDeviceConnection("S1").RetData is link


def test_a_local_service_with_a_client_id_needs_a_web_callback_first(env):
    host = fakes.RecordingHost(replies=FW)
    svc = ORVCoreService(web_client_id="client-1")
    svc.scanDevices(callback=lambda m, i: lines_result("S1,10.0.0.2,8"))
    ret = svc.initDev("S1")  # the local service makes no web connections
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INIT_OBJECT, "Dev init exception")
    svc._setWebCallback(host)
    assert svc.initDev("S1").RetCode is RetCode.OK
    assert svc.getTemperature("S1").RetData == 41 and env.comm.connects == []


def test_pickle_round_trip_of_a_web_service(env, tmp_path_factory, monkeypatch):
    host = fakes.RecordingHost(replies=FW)
    svc = web_service(host, "S1")
    state = svc.__getstate__()
    assert "_ORVCoreService__comm" not in state
    assert list(state) == CORE_KEYS
    assert state["_ORVCoreService__deviceList"]["S1"] is fakes.FakeDriver.built["S1"]
    data = pickle.dumps(svc)
    assert svc.getDeviceConnection("S1").RetData.web_callback is None

    elsewhere = tmp_path_factory.mktemp("restoring")
    monkeypatch.chdir(elsewhere)
    restored = pickle.loads(data)
    assert restored.getRootDirectory().RetData["root_directory"] == str(env.root)
    assert _Utils._get_root() == elsewhere and (elsewhere / "files").is_dir()
    assert restored.getScanInfo().RetData == {"S1": ["10.0.0.0", 8, False]}
    assert restored.web_client_id == "client-1" and restored.running
    driver = fakes.FakeDriver.built["S1"]
    assert restored.getDeviceConnection("S1").RetData.web_callback is None
    assert restored.initDev("S2", "10.0.0.9", DRIVER_TYPE).RetCode is RetCode.ERROR_COMM_NOT_INIT

    new = fakes.RecordingHost(replies=FW)
    restored._setWebCallback(new)
    assert restored.getTemperature("S1").RetData == 41
    assert new.calls == [("S1", "QUERY_TEMP\r\n", _RspType.RSP_INT)]
    restored_driver = restored.__getstate__()["_ORVCoreService__deviceList"]["S1"]
    assert restored_driver is not driver and restored_driver.label == "fake S1"
    assert str(restored_driver._fw_ver) == "v1.2.11"

    host.calls.clear()  # the live service's connection lost its callback with the state
    assert svc.DeInitDev("S1").RetCode is RetCode.OK and host.calls == []


def test_a_service_holding_a_local_link_cannot_be_serialised(env):
    svc = ORVCoreService()
    with pytest.raises(AttributeError):
        svc.initDev("S1", "10.0.0.2", DRIVER_TYPE)
        pickle.dumps(svc)
    empty = pickle.loads(pickle.dumps(ORVCoreService()))
    empty._setWebCallback(fakes.RecordingHost())
    assert empty.scanDevices().RetCode is RetCode.ERROR_COMM_NOT_INIT


class LabService(ORVCoreService):
    """A lab's own service: a field set at construction, one it deletes later, and room for
    fields set afterwards."""
    lab = "no lab"

    def __init__(self, *args, lab="bench-3", **kwargs):
        super().__init__(*args, **kwargs)
        self.lab = lab
        self.scratch = []


class SecretiveLab(LabService):
    """Leaves its secret out of what it saves."""

    def __getstate__(self):
        state = super().__getstate__()
        del state["secret"]
        return state


@pytest.mark.parametrize("round_trip", [lambda s: pickle.loads(pickle.dumps(s)), copy.copy],
                         ids=["pickle", "copy"])
def test_a_subclass_keeps_its_own_fields(env, round_trip):
    svc = web_service(fakes.RecordingHost(replies=FW), "S1", cls=LabService)
    svc.lab = "bench-7"
    svc.runs = 99
    svc.getTemperature = "the lab's own reading"  # the name of a driver operation
    del svc.scratch
    assert list(svc.__getstate__()) == CORE_KEYS + ["lab", "runs", "getTemperature"]

    restored = round_trip(svc)
    # The restoring construction's own fields are replaced, not merged.
    assert type(restored) is LabService and vars(restored) == {
        "lab": "bench-7", "runs": 99, "getTemperature": "the lab's own reading"}
    assert restored.web_client_id == "client-1"
    restored._setWebCallback(fakes.RecordingHost(replies=FW))
    assert restored.queryFWVer("S1").RetData == "1.2.11"


def test_a_subclass_decides_what_it_saves(env):
    svc = SecretiveLab(lab="bench-9")
    svc.secret = "key"
    restored = pickle.loads(pickle.dumps(svc))
    assert vars(restored) == {"lab": "bench-9", "scratch": []}


@pytest.mark.parametrize("change", [
    lambda s: s.update(_ORVCoreService__comm=object()),
    lambda s: s.pop("version"),
    lambda s: s.update(running="yes"),
], ids=["comm", "missing", "wrong-type"])
def test_a_refused_state_leaves_a_subclass_as_it_was(env, change):
    state = LabService(lab="bench-1").__getstate__()
    state["runs"] = 1
    change(state)
    svc = LabService()
    with pytest.raises((TypeError, ValueError)):
        svc.__setstate__(state)
    assert vars(svc) == {"lab": "bench-3", "scratch": []}


class SlottedLab(ORVCoreService):
    """Keeps its fields in slots, one of them private; construction labels it."""
    __slots__ = ("label", "__key", "spare")

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.label = "unlabelled"


class SlottedBench(SlottedLab):
    """Slots of its own on top of its parent's, and a __dict__ for the rest."""
    __slots__ = ("bench", "__dict__")


@pytest.mark.parametrize("round_trip", PICKLE_AND_COPY)
def test_a_subclass_keeps_its_slots(env, round_trip):
    svc = web_service(fakes.RecordingHost(replies=FW), "S1", cls=SlottedBench)
    svc.label = "bench-7"
    svc._SlottedLab__key = "k-1"
    svc.bench = 3
    svc.runs = 99
    fields, slots = svc.__getstate__()
    assert list(fields) == CORE_KEYS + ["runs"]
    assert slots == {"bench": 3, "label": "bench-7", "_SlottedLab__key": "k-1"}

    restored = round_trip(svc)
    assert type(restored) is SlottedBench and vars(restored) == {"runs": 99}
    assert (restored.label, restored._SlottedLab__key, restored.bench) == ("bench-7", "k-1", 3)
    assert slot_is_unset(restored, "spare")
    restored._setWebCallback(fakes.RecordingHost(replies=FW))
    assert restored.queryFWVer("S1").RetData == "1.2.11"


@pytest.mark.parametrize("round_trip", [PICKLE_AND_COPY[0], PICKLE_AND_COPY[-1]])
def test_a_slot_left_unset_stays_unset(env, round_trip):
    svc = SlottedLab()
    del svc.label
    assert list(svc.__getstate__()) == CORE_KEYS  # nothing of the instance's own to save
    assert slot_is_unset(round_trip(svc), "label")


def test_a_state_without_slots_still_loads(env):
    state = good_state(env)
    svc = SlottedLab()
    svc.__setstate__(state)
    assert svc.web_client_id == "client-1" and slot_is_unset(svc, "label")


@pytest.mark.parametrize(
    "make_state, error",
    [
        (lambda s: (s, {"nope": 1}), ValueError),
        (lambda s: (s, {"bench": 1}), ValueError),  # a slot of another class
        (lambda s: (dict(s, extra=1), {}), ValueError),
        (lambda s: (s, {"label": "x"}, {}), TypeError),
        (lambda s: (s, [("label", "x")]), TypeError),
        (lambda s: (s, None), TypeError),
        (lambda s: (None, {"label": "x"}), TypeError),
        (lambda s: (dict(s, running="yes"), {"label": "x"}), TypeError),
    ],
    ids=["unknown-slot", "foreign-slot", "extra-field", "triple", "slots-not-dict",
         "slots-none", "fields-none", "wrong-field-type"],
)
def test_a_refused_slot_state_leaves_the_service_as_it_was(env, make_state, error):
    state = make_state(good_state(env))
    svc = SlottedLab()
    svc._SlottedLab__key = "kept"
    with pytest.raises(error):
        svc.__setstate__(state)
    assert (svc.label, svc._SlottedLab__key, svc.web_client_id) == ("unlabelled", "kept", None)


def good_state(env):
    return web_service(fakes.RecordingHost(replies=FW), "S1").__getstate__()


@pytest.mark.parametrize(
    "change, error",
    [
        (lambda s: s.update(extra=1), ValueError),
        (lambda s: s.pop("version"), ValueError),
        (lambda s: s.update(running="yes"), TypeError),
        (lambda s: s.update(_ORVCoreService__logger=print), TypeError),
        (lambda s: s.update(_ORVCoreService__deviceList={"S1": object()}), TypeError),
        (lambda s: s.update(_ORVCoreService__scan_info={"S1": ["a", "8", False]}), TypeError),
        (lambda s: s.update(_ORVCoreService__scan_info={"S1": ["a", 2**64, False]}),
         OverflowError),
        (lambda s: s.update(web_client_id=7), TypeError),
    ],
)
def test_setstate_takes_only_what_getstate_writes(env, change, error):
    state = good_state(env)
    change(state)
    svc = ORVCoreService()
    with pytest.raises(error):
        svc.__setstate__(state)
    assert svc.web_client_id is None and svc.scanDevices().RetCode is RetCode.ERROR_SCAN


def test_shutdown_tears_drivers_down_in_order_until_one_fails(env):
    host = fakes.RecordingHost(replies=FW)
    svc = web_service(host, "S1", "S2", "S3")
    host.fail_for.add("S2")
    host.calls.clear()
    env.log.clear()
    svc.__del__()
    assert host.payloads() == ["disconnect", "disconnect"]
    assert messages(env.log)[:2] == ["DeInit ORVCore Service", "DeInit for S1"]
    failure = [r for r in env.log.records if r.levelno == logging.ERROR][0]
    assert failure.getMessage() == "Error in DeInitDev: host lost S2" and failure.exc_info
    assert [sn for sn in ("S1", "S2", "S3")
            if svc.getDeviceConnection(sn).RetCode is RetCode.OK] == ["S2", "S3"]
    # The finalizer runs once more whenever the collector reaches the facade, inside whatever
    # code runs then; the host answers from here on, so no traceback is formatted there.
    host.fail_for.clear()


class InterruptedHost(fakes.RecordingHost):
    """Hears each "disconnect", then raises Ctrl-C inside the one for `sn`."""

    def __init__(self, sn):
        super().__init__(replies=FW)
        self.sn = sn

    def __call__(self, sn, payload, rsp_type):
        answer = super().__call__(sn, payload, rsp_type)
        if sn == self.sn and payload == "disconnect":
            raise KeyboardInterrupt
        return answer


# The host has heard of the device before the stop: holding it, or the devices after it,
# would leave the host and the service telling different stories.
@pytest.mark.parametrize("teardown, told", [
    (lambda svc: svc.__del__(), ["S1", "S2", "S3"]),
    (lambda svc: svc.DeInitDev("S2"), ["S2"]),
], ids=["shutdown", "one device"])
def test_a_stop_inside_the_hosts_disconnect_still_ends_the_teardown(env, teardown, told):
    host = InterruptedHost("S2")
    svc = web_service(host, "S1", "S2", "S3")
    host.calls.clear()
    with pytest.raises(KeyboardInterrupt):
        teardown(svc)
    assert [call[0] for call in host.calls] == told
    held = [sn for sn in ("S1", "S2", "S3") if svc.getDeviceConnection(sn).RetCode is RetCode.OK]
    assert held == [sn for sn in ("S1", "S2", "S3") if sn not in told]
