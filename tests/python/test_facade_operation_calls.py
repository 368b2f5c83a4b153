"""A compiled operation called through the facade answers exactly as the driver's own
attribute called with the same arguments: results, refusals and their messages alike, whatever
the driver's class, instance or lookup puts in the operation's place."""

import gc

import pytest

import orvcore._orvcore as native
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RetType
from orvcore.qexdev import DevProbe, DevTrillCell

from tcp_instrument import TcpInstrument
from test_driver_kit import PROBE_DIALOGUE, PROBE_TYPE


class SubProbe(DevProbe.Probe):
    """A subclass that changes nothing: its operations are the probe's own."""


class OverridingProbe(DevProbe.Probe):
    def getCount(self):
        return RetType(data=("override", self.sn))

    def setLevel(self, level, apply_sending=True):
        return RetType(data=("override", level, apply_sending))


class RedirectingProbe(DevProbe.Probe):
    def __getattribute__(self, name):
        if name in ("getCount", "setLevel"):
            return lambda *a, **k: RetType(data=("redirected", name, a, k))
        return super().__getattribute__(name)


class StrRaises:
    def __str__(self):
        raise RuntimeError("no text")


def answer_of(call):
    """What a call answers, in a form two calls can be compared by."""
    try:
        ret = call()
    except Exception as e:  # noqa: BLE001 - the refusal itself is compared
        return ("raised", type(e), str(e))
    return ("returned", type(ret), str(ret), repr(ret.RetData), ret.RetCode, ret.RetMsg)


def facade_answer_of(call, caplog):
    """As answer_of, a failure of the operation read from the facade's record of it."""
    caplog.clear()
    answer = answer_of(call)
    failures = [r for r in caplog.records
                if r.exc_info and r.getMessage().startswith("Exception from calling: ")]
    if not failures:
        return answer
    assert answer[4:] == (RetCode.ERROR, failures[0].getMessage())
    error = failures[0].exc_info[1]
    return ("raised", type(error), str(error))


def held_driver(cls):
    return next(o for o in gc.get_objects() if type(o) is cls)


def shadow_on_instance(driver, monkeypatch):
    for name in ("getCount", "setLevel"):
        setattr(driver, name, lambda *a, name=name, **k: RetType(data=("instance", name, a, k)))


def patch_class(driver, monkeypatch):
    monkeypatch.setattr(DevProbe.Probe, "getCount", lambda self: RetType(data="patched"))


def foreign_operation(driver, monkeypatch):
    # Another driver class's compiled operation: pybind11 refuses the probe as its `self`.
    monkeypatch.setattr(DevProbe.Probe, "getCount",
                        DevTrillCell.TrillCell.__dict__["getOperatingStatus"])


DRIVERS = {  # name: (class served, change made once the driver is registered)
    "probe": (DevProbe.Probe, None),
    "subclass": (SubProbe, None),
    "override": (OverridingProbe, None),
    "own __getattribute__": (RedirectingProbe, None),
    "instance attribute": (SubProbe, shadow_on_instance),
    "patched class": (DevProbe.Probe, patch_class),
    "foreign operation": (DevProbe.Probe, foreign_operation),
    "switched off": (DevProbe.ProbeLite, None),
}

CALLS = [  # operation, positional arguments after the serial number, keywords
    ("getCount", (), {}),
    ("getCount", (1,), {}),
    ("getCount", (), {"level": 1}),
    ("setLevel", (2.5,), {}),  # the default fills apply_sending
    ("setLevel", (3.5, False), {}),
    ("setLevel", (), {"level": 1.5}),
    ("setLevel", (1.5,), {"apply_sending": True}),
    ("setLevel", (1.5,), {"level": 2}),
    ("setLevel", (), {}),
    ("setLevel", (1, True, 3), {}),
    ("setLevel", ("loud",), {}),
    ("setLevel", (None,), {}),
    ("setLevel", (None, None), {}),
    ("setLevel", (float("nan"),), {}),
    ("setLevel", (2**200,), {}),
    ("setLevel", (b"1.5",), {}),
    ("setLabel", ("bench",), {}),
    ("setLabel", ("\ud800",), {}),
    ("setLabel", (StrRaises(),), {}),
]


@pytest.fixture
def sim():
    with TcpInstrument(PROBE_DIALOGUE) as instrument:
        yield instrument


@pytest.fixture(params=list(DRIVERS))
def served(request, sim, clock, tmp_path, monkeypatch):
    """A facade serving "P1" with a driver of the case's class, and that driver."""
    cls, change = DRIVERS[request.param]
    monkeypatch.chdir(tmp_path)
    native.testing.use_device_class(int(PROBE_TYPE), cls.__module__, cls.__name__)
    svc = ORVCoreService()
    try:
        assert svc.initDev("P1", sim.host, PROBE_TYPE).RetCode.name == "OK"
        driver = held_driver(cls)
        if change:
            change(driver, monkeypatch)
        yield svc, driver
        svc.DeInitDev("P1")
    finally:
        native.testing.reset_device_classes()


@pytest.mark.parametrize("name, args, kwargs", CALLS)
def test_the_facade_answers_as_the_drivers_attribute(served, caplog, name, args, kwargs):
    svc, driver = served
    through_facade = facade_answer_of(lambda: getattr(svc, name)("P1", *args, **kwargs), caplog)
    on_driver = answer_of(lambda: getattr(driver, name)(*args, **kwargs))
    assert through_facade == on_driver


@pytest.mark.parametrize("args, kwargs, expected", [
    (("other", 1.25), {"sn": "P1"}, (1.25,)),  # the first argument is the serial number's place
    ((), {"sn": "P1"}, ()),
])
def test_a_serial_number_by_keyword(served, caplog, args, kwargs, expected):
    svc, driver = served
    assert facade_answer_of(lambda: svc.setLevel(*args, **kwargs), caplog) == answer_of(
        lambda: driver.setLevel(*expected))
