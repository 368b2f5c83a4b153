"""An instance of a native class made by __new__ alone (as unpickling and copying make one before
__setstate__, as a crafted pickle may leave one) has nothing behind it yet: every use of it
answers a Python exception, never a crash, a C++ error text or a half-made state, and
__setstate__ still makes it. The uses of each class run in a process of their own, so that a
crash fails the test instead of ending the run."""

import json
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

import orvcore._orvcore as native
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _webConn
from orvcore.qexdev.device import Device
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RetType
from pickling_answers import native_classes

ANSWERS = pathlib.Path(__file__).with_name("half_made_answers.py")
REFUSAL = r"\w+\.__init__\(\) must be called before the object is used"
# Texts of C++ and of the binding's machinery, which a user must never see.
INTERNAL = re.compile(r"std::|basic_string|bad_alloc|Unable to cast|pybind11::|Could not allocate"
                      r"|internal routine|Missing value for wrapped")


def answers_in_own_process(class_name, cwd):
    run = subprocess.run([sys.executable, str(ANSWERS), class_name], cwd=cwd, capture_output=True,
                         text=True, timeout=120)
    answered = [json.loads(line) for line in run.stdout.splitlines()]
    assert run.returncode == 0, (answered[-1:], run.stderr[-2000:])
    return dict(answered)


@pytest.mark.parametrize("class_name", sorted(native_classes()))
def test_every_use_of_a_half_made_instance_answers_an_exception(tmp_path, class_name):
    answers = answers_in_own_process(class_name, tmp_path)
    for what, (kind, text) in answers.items():
        assert kind not in ("MemoryError", "SystemError"), (what, text)
        assert not INTERNAL.search(text), (what, text)
    taken_apart = [answers[what] for what in answers
                   if what.startswith(("pickle", "__reduce")) or what == "copy"]
    assert all(kind == "TypeError" for kind, _ in taken_apart), taken_apart


@pytest.mark.parametrize("class_name, uses", [
    ("orvcore.QEXUtils.RetType", ["RetCode", "set RetMsg", "__str__", "toJson", "reload"]),
    ("orvcore.QEXUtils.VER", ["ver", "__lt__", "__str__"]),
    ("orvcore.ORVCoreService.ORVCoreService",
     ["getCount", "running", "web_client_id", "scanDevices", "_parseScanedResult",
      "setRootDirectory", "__getstate__", "__reduce__", "pickle 2", "copy"]),
    ("orvcore.QEXCommService.QEXCommService", ["scanDevices", "getDeviceConn"]),
    ("orvcore.QEXCommService._webConn",
     ["sendCmd", "web_callback", "pickle 0", "copy", "__reduce__", "__reduce_ex__ 0"]),
    ("orvcore.QEXCommService._TCPConn", ["sendCmd", "HOST", "initConnection"]),
    ("orvcore.qexdev.device.Device",
     ["sn", "_cmd_list", "queryFWVer", "set connection", "copy", "__reduce__"]),
    ("orvcore.qexdev.DevQuarnAlto.QuarnAlto28A", ["sn", "pickle 4"]),
    ("orvcore._orvcore._CommandTable", ["__len__", "__getitem__", "keys"]),
    ("orvcore.QEXFpga.FpgaTool", ["_fpgaGetId", "progress_callback"]),
])
def test_a_half_made_instance_is_refused_as_not_initialised(tmp_path, class_name, uses):
    answers = answers_in_own_process(class_name, tmp_path)
    for what in uses:
        kind, text = answers[what]
        assert kind == "TypeError" and re.fullmatch(REFUSAL, text), (what, answers[what])


@pytest.mark.parametrize("make, read", [
    pytest.param(lambda: ORVCoreService(web_callback=None, web_client_id="c1"),
                 lambda svc: (svc.web_client_id, svc.running), id="service"),
    pytest.param(lambda: _webConn("S1", None, "c1"), lambda link: link.web_client_id,
                 id="web-link"),
    pytest.param(lambda: Device("S1", "x", 8, _webConn("S1", None, "c1")),
                 lambda driver: (driver.sn, driver.address), id="driver"),
])
def test_setstate_makes_a_half_made_instance(env, make, read):
    made = make()
    cls = type(made)
    bare = cls.__new__(cls)
    bare.__setstate__(made.__getstate__())
    assert read(bare) == read(made)


class TaggedLink(_webConn):
    __slots__ = ("tag",)


class TaggedDriver(Device):
    __slots__ = ("tag",)


class TaggedResult(RetType):
    __slots__ = ("tag",)


@pytest.mark.parametrize("make, read", [
    pytest.param(lambda sn: TaggedLink(sn, None, "c1"), lambda link: link.sn, id="web-link"),
    pytest.param(lambda sn: TaggedDriver(sn, "x", 8, _webConn(sn, None, "c1")),
                 lambda driver: driver.sn, id="driver"),
    pytest.param(lambda sn: TaggedResult(RetCode.OK, sn, 1), lambda r: r.RetMsg, id="result"),
])
def test_setstate_on_a_made_instance_is_refused_and_changes_nothing(env, make, read):
    made, other = make("S1"), make("S2")
    made.tag, other.tag = "kept", "other"
    with pytest.raises(TypeError, match=r"__setstate__\(\) cannot change an object already made"):
        made.__setstate__(other.__reduce_ex__(2)[2])
    assert (read(made), made.tag) == ("S1", "kept")


def test_installing_a_half_made_clock_is_refused_as_not_initialised():
    clock_class = native.testing.ManualClock
    with pytest.raises(TypeError, match=f"^{REFUSAL}$"):
        native.testing.use_clock(clock_class.__new__(clock_class))


# Every method of every native class, called through its class with an object of another
# class as self (a plain int, None, another native class's instance) and zero to three
# arguments.
FOREIGN_SELF = textwrap.dedent('''
    import sys
    import orvcore._orvcore as native
    sys.path.insert(0, sys.argv[1])
    from pickling_answers import native_classes

    KEPT = {"__new__", "__init_subclass__", "__subclasshook__", "__init__", "__getattribute__",
            "__setattr__", "__delattr__", "__dir__", "__format__", "__reduce_ex__", "__sizeof__",
            "_pybind11_conduit_v1_"}
    for name, cls in sorted(native_classes().items()):
        for method_name, method in vars(cls).items():
            if method_name in KEPT or not callable(method):
                continue
            if isinstance(method, (staticmethod, classmethod, type)):
                continue
            for foreign in (5, None, native._USBScanner()):
                if isinstance(foreign, cls):
                    continue
                for args in ((), (None,), (None, None), (0, 0, 0)):
                    try:
                        getattr(cls, method_name)(foreign, *args)
                    except BaseException as error:  # what answers is checked, not whether
                        print(name, method_name, type(error).__name__, str(error)[:200])
''')


def test_a_method_called_with_another_class_s_object_refuses_it_as_python_would():
    run = subprocess.run([sys.executable, "-c", FOREIGN_SELF, str(ANSWERS.parent)],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    assert [line for line in run.stdout.splitlines() if INTERNAL.search(line)] == []
