"""Reference cycles through what the library keeps for an application (a web host's callback, a
link, a progress callback, checks, entries, a result's data, the fields of a Python subclass):
the collector frees them as it frees the same shapes made of plain Python objects, and the
teardown they trigger runs: the web host hears "disconnect", a tool's own link is closed."""

import concurrent.futures
import ctypes
import gc
import json
import logging
import os
import subprocess
import sys
import textwrap
import threading
import time
import weakref

import pytest

import orvcore._orvcore as native
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import DevScanner, QEXWebCommService, _LANScanner, _webConn
from orvcore.QEXDFU import QEXDFU
from orvcore.QEXFpga import FpgaTool
from orvcore.QEXUtils import RetType, _Utils
from orvcore.db.QEXDBQueryer import DBQueryer
from orvcore.qexdev.DevProbe import Probe, disable_methods
from orvcore.qexdev.QEXTableManager import (BeamPatternTableManager, CalibrationTableManager,
                                            TesselTableManager, UDDeltaFreqTableManager,
                                            _QEXTableDB)
from orvcore.qexdev.LobeTableKeeper import LobeTableKeeper
from orvcore.qexdev.modules.lobe_shapes import BasePattern
from orvcore.qexdev.device import Device, QEXDevType, deny_when_custom_calibration

from fpga_instrument import FpgaInstrument

SN = "S1"
DEVICE_TYPE = QEXDevType.DEV_QUARN_ALTO_28A
DFU_INFO = {"sn": "DFU-1", "address": "127.0.0.1", "dev_type": 9, "in_dfu": False}

# What the applications' callbacks heard, kept outside every cycle.
heard = []


def answer(sn=None, payload=None, *_):
    heard.append((sn, payload))
    return RetType(data="1.4.0")


@pytest.fixture(autouse=True)
def served(tmp_path, monkeypatch):
    """A working root of the test's own, and the probe (a compiled driver) serving the facade's
    device type; nothing of one test's cycles left for the next."""
    monkeypatch.chdir(tmp_path)
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    native.testing.use_device_class(int(DEVICE_TYPE), "orvcore.qexdev.DevProbe", "Probe")
    heard.clear()
    gc.collect()
    yield
    native.testing.reset_device_classes()
    _Utils._initRoot(*saved)


def freed(build):
    """Whether the cycle build() makes, dropped by the test, is freed by one collection; build
    returns a weak reference to one object of the cycle."""
    ref = build()
    gc.collect()
    return ref() is None


# ---- what keeps the application's object -----------------------------------------------------
# Each takes `held`, an object of the application's, and returns a library object keeping it.

class AppLink:
    """An application's own connection object: the library reaches it by name."""

    def __init__(self, held):
        self.held = held

    def sendCmd(self, cmd, rspType=None, *args, **kwargs):
        return RetType(data="1.4.0")

    def sendRawBytes(self, data):
        pass

    def recvRawBytes(self, size):
        return b""

    def closeConnection(self):
        return True


def web_service(held):
    svc = ORVCoreService(web_callback=held, web_client_id="client-1")
    svc.scanDevices(callback=lambda mode, interface: RetType(data=[SN + ",10.0.0.1,8"]))
    svc.initDev(SN)
    return svc


def web_comm(held):
    comm = QEXWebCommService(held, "client-1")
    comm.initDeviceConn(SN)
    return comm


def fpga_progress(held):
    tool = FpgaTool(connection=AppLink(None))
    tool.set_progress_callback(held)
    return tool


class PythonDriver(Device):
    """A driver written in Python; the last one made is reachable (weakly) for the test."""

    built = None

    def __init__(self, *args):
        super().__init__(*args)
        PythonDriver.built = weakref.ref(self)


def fast_beam_entry(held):
    keeper = LobeTableKeeper(8, 4, Entry, Entry)
    keeper.getFBSBeamPattern(1).RetData.owner = held
    return keeper


class Entry(BasePattern):
    """A fast-beam entry type written in Python."""

    def __init__(self, config_id):
        super().__init__()
        self.config_id = config_id

    @classmethod
    def create(cls, config_id):
        return cls(config_id)


class PlainKeeper:
    """The same keeping, in plain Python: the measure of what the collector frees."""

    def __init__(self, held):
        self.held = held


KEEPERS = [
    pytest.param(PlainKeeper, id="plain Python"),
    pytest.param(web_service, id="web-mode service"),
    pytest.param(web_comm, id="QEXWebCommService"),
    pytest.param(lambda held: _webConn(SN, held, "client-1"), id="_webConn"),
    pytest.param(fpga_progress, id="FpgaTool progress"),
    pytest.param(lambda held: FpgaTool(connection=AppLink(held)), id="FpgaTool(connection=)"),
    pytest.param(lambda held: Probe(SN, "addr", 8, AppLink(held)), id="driver over own link"),
    pytest.param(lambda held: PythonDriver(SN, "addr", 8, AppLink(held)),
                 id="Python driver over own link"),
    pytest.param(lambda held: QEXDFU(DFU_INFO, held), id="QEXDFU(comm_serv=)"),
    pytest.param(lambda held: BeamPatternTableManager(SN, 8, 64, (4, 1, 4), (held, held)),
                 id="beam checks"),
    pytest.param(fast_beam_entry, id="Python fast-beam entry"),
    pytest.param(lambda held: RetType(data=held), id="RetType data"),
    pytest.param(lambda held: _QEXTableDB("calibration", {"held": held}), id="table template"),
]


# ---- the shapes applications make ------------------------------------------------------------

class Host:
    """Keeps the library object and hands it its own bound method."""

    def __init__(self, keep):
        self.kept = keep(self.on_call)

    def on_call(self, *args, **kwargs):
        return answer(*args)


def bound_method(keep):
    return weakref.ref(Host(keep))


def closure(keep):
    kept = None

    def on_call(*args, **kwargs):
        _ = kept  # the closure's reference
        return answer(*args)

    kept = keep(on_call)
    return weakref.ref(kept)


class Partner:
    """Held by the library object, and holding it."""

    def __call__(self, *args, **kwargs):
        return answer(*args)


def partner(keep):
    held = Partner()
    held.kept = keep(held)
    return weakref.ref(held)


SHAPES = [pytest.param(bound_method, id="bound method"), pytest.param(closure, id="closure"),
          pytest.param(partner, id="partner")]


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("keep", KEEPERS)
def test_a_cycle_through_what_the_library_keeps_is_freed(keep, shape):
    assert freed(lambda: shape(keep))


@pytest.mark.parametrize("shape", SHAPES)
def test_a_web_mode_service_freed_by_the_collector_tells_its_host_first(shape):
    assert freed(lambda: shape(web_service))
    assert heard == [(SN, "QUERY_FW_VERSION\r\n"), (SN, "disconnect")]


def test_a_driver_referring_back_to_its_service_is_freed_with_it():
    native.testing.use_device_class(int(DEVICE_TYPE), __name__, "PythonDriver")

    def build():
        svc = web_service(answer)
        PythonDriver.built().service = svc
        return weakref.ref(svc)

    assert freed(build)
    assert heard[-1] == (SN, "disconnect")


# ---- what one collection sees ----------------------------------------------------------------
# The collector visits an object several times in one collection; a reference it saw and then
# misses makes its target look unreachable while it is held. What the library's part showed
# stays shown until the collection ends, whatever the application's gc.callbacks do.

def ahead_removing_itself_at_start(phase, info):
    """An application's entry put first, that removes itself when a collection starts: the
    interpreter then skips the entry after it."""
    if phase == "start":
        gc.callbacks.remove(ahead_removing_itself_at_start)


@pytest.mark.parametrize("ahead", [None, ahead_removing_itself_at_start],
                         ids=["library's hook alone", "an entry ahead removing itself"])
def test_a_reference_the_core_drops_in_a_collection_is_shown_to_its_end(ahead):
    keeper = LobeTableKeeper(8, 4, Entry, Entry)
    entry = keeper.getFBSBeamPattern(1).RetData
    seen = []

    class DroppingInItsFinaliser:
        """In a cycle; its finaliser, run inside the collection after every object was
        visited, makes the core let go of the entry and looks again."""

        def __del__(self):
            keeper._initialize_beam_table([])
            seen.append(any(r is entry for r in gc.get_referents(keeper)))

    cycle = DroppingInItsFinaliser()
    cycle.me = cycle
    del cycle
    if ahead:
        gc.callbacks.insert(0, ahead)
    gc.collect()
    assert seen == [True]
    assert ahead not in gc.callbacks
    dropped = weakref.ref(entry)
    del entry
    assert dropped() is None  # let go of when that collection ended


@pytest.fixture
def no_collections():
    """No collection (and so no edge of one) between a look and what follows it."""
    gc.disable()
    yield
    gc.enable()


def entry_the_keeper_drops(look):
    """The keeper, and a weak reference to the entry it kept."""
    keeper = LobeTableKeeper(8, 4, Entry, Entry)
    entry = weakref.ref(keeper.getFBSBeamPattern(1).RetData)
    look(keeper)
    keeper._initialize_beam_table([])
    return keeper, entry


def driver_the_service_drops(look):
    """The service, and a weak reference to the Python driver it made."""
    native.testing.use_device_class(int(DEVICE_TYPE), __name__, "PythonDriver")
    svc = web_service(answer)
    driver = PythonDriver.built
    look(svc)
    svc.DeInitDev(SN)
    return svc, driver


def link_the_driver_drops(look):
    """The driver, and a weak reference to the link of its own it was given first."""
    driver = Probe(SN, "addr", 8, AppLink(None))
    link = weakref.ref(driver.connection)
    look(driver)
    driver.connection = AppLink(None)
    return driver, link


@pytest.mark.parametrize("look", [gc.get_referents, lambda obj: gc.get_referrers(obj)],
                         ids=["gc.get_referents", "gc.get_referrers"])
@pytest.mark.parametrize("drop", [entry_the_keeper_drops, driver_the_service_drops,
                                  link_the_driver_drops],
                         ids=["entry", "Python driver", "driver's own link"])
def test_a_look_outside_a_collection_keeps_nothing_the_core_lets_go_of(no_collections, drop,
                                                                        look):
    keeper, dropped = drop(look)
    assert dropped() is None


# ---- what is left of an object the collector cleared ------------------------------------------
# The collector clears every object of a cycle it frees; teardown code running meanwhile (a
# finaliser, a last reference's __del__) may still reach one. It answers as Python answers a
# cleared object: a refusal, never a crash.

def cleared(obj):
    """The object after the collector's clear of it (its type's tp_clear)."""
    api = ctypes.pythonapi
    api.PyType_GetSlot.restype = ctypes.c_void_p
    api.PyType_GetSlot.argtypes = [ctypes.py_object, ctypes.c_int]
    tp_clear = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object)(
        api.PyType_GetSlot(type(obj), 51))  # Py_tp_clear
    assert tp_clear(obj) == 0
    return obj


def outcome(call):
    try:
        answer = call()
    except Exception as error:  # the refusal is the outcome
        return type(error).__name__, str(error)
    return str(answer) if isinstance(answer, RetType) else answer


def switched_off_stub():
    @disable_methods("getCount")
    class Quiet(Probe):
        pass
    cleared(Quiet.__dict__["getCount"])
    return Quiet(SN, "addr", 8, None).getCount()


def guarded_method():
    class Guarded(Probe):
        @deny_when_custom_calibration
        def setLevel(self, level):
            return super().setLevel(level)
    cleared(Guarded.__dict__["setLevel"])
    return Guarded(SN, "addr", 8, AppLink(None)).setLevel(1)


NONE_CALLABLE = ("TypeError", "'NoneType' object is not callable")
NO_NAME = ("AttributeError", "'NoneType' object has no attribute '__name__'")
NO_SERVICE = "[RetType] ERROR_COMM_NOT_INIT, No communication service: set a web callback first"


@pytest.mark.parametrize("call, expected", [
    (lambda: cleared(_webConn(SN, answer, "client-1")).sendCmd("X"), NONE_CALLABLE),
    (lambda: cleared(web_comm(answer)).initDeviceConn("S2").web_callback, None),
    (lambda: cleared(web_service(answer)).initDev("S2", "10.0.0.2", 8), NO_SERVICE),
    (lambda: cleared(web_service(answer)).scanDevices(), NO_SERVICE),
    (lambda: cleared(Probe(SN, "addr", 8, AppLink(None))).getCount(),
     ("AttributeError", "'NoneType' object has no attribute 'sendCmd'")),
    (lambda: cleared(fpga_progress(answer)).progress_callback, None),
    (lambda: cleared(QEXDFU(DFU_INFO, answer))._QEXDFU__comm_serv, None),
    (lambda: cleared(RetType(data=[1])).RetData, None),
    (lambda: str(cleared(RetType(data=[1]))),
     ("AttributeError", "'NoneType' object has no attribute 'name'")),
    (switched_off_stub, NO_NAME),
    (guarded_method, NO_NAME),
], ids=["_webConn", "QEXWebCommService", "service init", "service scan", "driver",
        "FpgaTool", "QEXDFU", "RetType data", "RetType text", "switched-off stub",
        "guarded method"])
def test_a_cleared_object_refuses_as_python_would(call, expected):
    assert outcome(call) == expected


class SelfHosted(ORVCoreService):
    """A service that is its own web host: a cycle made of the library's objects alone."""

    def on_call(self, *args):
        return answer(*args)


def test_a_service_that_is_its_own_host_is_freed_and_torn_down():
    def build():
        svc = SelfHosted(web_client_id="client-1")
        svc._setWebCallback(svc.on_call)
        svc.scanDevices(callback=lambda mode, interface: RetType(data=[SN + ",10.0.0.1,8"]))
        svc.initDev(SN)
        return weakref.ref(svc)

    assert freed(build)
    assert heard[-1] == (SN, "disconnect")


# ---- shapes of their own ---------------------------------------------------------------------

def result_of_a_caught_error():
    """The error's traceback holds this frame, which holds the result holding the error."""
    try:
        raise ValueError("refused")
    except ValueError as error:
        result = RetType(data=error)
    return weakref.ref(result)

def switched_off_class():
    @disable_methods("getCount")
    class Quiet(Probe):
        pass
    return weakref.ref(Quiet)


def class_with_guarded_super():
    class Guarded(Probe):
        @deny_when_custom_calibration
        def setLevel(self, level):
            return super().setLevel(level)
    return weakref.ref(Guarded)


@pytest.mark.parametrize("build", [result_of_a_caught_error, switched_off_class,
                                   class_with_guarded_super])
def test_a_cycle_of_its_own_shape_is_freed(build):
    assert freed(build)


# ---- Python subclasses of the library's classes ----------------------------------------------

SUBCLASSED = [
    pytest.param(DevScanner, (), id="DevScanner"),
    pytest.param(_LANScanner, (), id="_LANScanner"),
    pytest.param(RetType, (), id="RetType"),
    pytest.param(QEXDFU, (DFU_INFO,), id="QEXDFU"),
    pytest.param(DBQueryer, ("calibration",), id="DBQueryer"),
    pytest.param(CalibrationTableManager, (SN, 28.0, lambda: (1, 1, 4)),
                 id="CalibrationTableManager"),
    pytest.param(BeamPatternTableManager, (SN, 8, 64, (4, 1, 4), None),
                 id="BeamPatternTableManager"),
    pytest.param(TesselTableManager, (8, 4), id="TesselTableManager"),
    pytest.param(UDDeltaFreqTableManager, (SN,), id="UDDeltaFreqTableManager"),
    pytest.param(ORVCoreService, (), id="ORVCoreService"),
]


def made(base, args):
    cls = type("Own" + base.__name__, (base,), {"scan": lambda self: RetType(),
                                                "work": lambda self: None})
    return cls(*args)


def thread_on_self(obj):
    obj.worker = threading.Thread(target=obj.work)


def method_on_self(obj):
    obj.hook = obj.work


def partner_pointing_back(obj):
    obj.partner = PlainKeeper(obj)


@pytest.mark.parametrize("wire", [thread_on_self, method_on_self, partner_pointing_back])
@pytest.mark.parametrize("base, args", SUBCLASSED)
def test_a_cycle_through_a_subclass_s_attributes_is_freed(base, args, wire):
    def build():
        obj = made(base, args)
        wire(obj)
        return weakref.ref(obj)
    assert freed(build)


@pytest.mark.parametrize("base, args", SUBCLASSED)
def test_a_subclass_s_attributes_are_counted_once(base, args):
    obj = made(base, args)
    obj.marker = "x"
    dicts = [r for r in gc.get_referents(obj) if isinstance(r, dict) and "marker" in r]
    assert len(dicts) == 1


# For every library class whose instances have a __dict__, subclasses of the shapes programs
# write (with __slots__, and with __slots__ below a plain subclass), each object in a cycle
# through its own dictionary: prints, per class and shape, whether one collection freed it and
# how often the collector's view shows the dictionary.
DICT_CYCLES = textwrap.dedent('''
    import gc, importlib, inspect, json, pkgutil, sys, weakref
    import orvcore

    def library_classes():
        seen = {}
        names = [m.name for m in pkgutil.walk_packages(orvcore.__path__, "orvcore.")]
        for name in ["orvcore", *names]:
            try:
                module = importlib.import_module(name)
            except Exception:
                continue
            for cls in vars(module).values():
                if inspect.isclass(cls) and cls.__module__.startswith("orvcore"):
                    seen.setdefault(f"{cls.__module__}.{cls.__qualname__}", cls)
        return seen

    def shapes(cls):
        slotted = type("Slotted", (cls,), {"__slots__": ("extra",)})
        plain = type("Plain", (cls,), {})
        return {"slots": slotted,
                "slots below a plain subclass": type("Below", (plain,), {"__slots__": ("x",)})}

    def dict_of(obj):  # past a class's own attribute lookup (the facade answers any name)
        try:
            return object.__getattribute__(obj, "__dict__")
        except AttributeError:
            return None

    def bare(cls):
        obj = cls.__new__(cls)
        return obj if dict_of(obj) is not None else None

    def in_a_cycle(sub):
        """A weak reference to an object of `sub` held by its own dictionary alone, and how
        often the collector's view of it shows that dictionary; None without one."""
        obj = bare(sub)
        if obj is None:
            return None
        own = dict_of(obj)
        own["me"] = obj
        return weakref.ref(obj), sum(r is own for r in gc.get_referents(obj))

    found = {}
    for name, cls in library_classes().items():
        try:
            subclasses = shapes(cls)
            made = {shape: in_a_cycle(sub) for shape, sub in subclasses.items()}
        except Exception:
            continue  # a class that refuses subclasses or objects made without arguments
        gc.collect()
        for shape, cycle in made.items():
            if cycle is not None:
                found[f"{name} ({shape})"] = [cycle[0]() is None, cycle[1]]
    print(json.dumps(found))
''')


def test_a_cycle_through_the_dict_of_any_subclass_with_slots_is_freed():
    ran = subprocess.run([sys.executable, "-c", DICT_CYCLES], capture_output=True, text=True,
                         timeout=300)
    assert ran.returncode == 0, ran.stderr[-600:]
    found = json.loads(ran.stdout.splitlines()[-1])
    for name in ("orvcore.QEXUtils.RetType", "orvcore.QEXDFU.QEXDFU",
                 "orvcore.qexdev.QEXTableManager.BeamPatternTableManager"):
        assert f"{name} (slots)" in found
    assert {name: seen for name, seen in found.items() if seen != [True, 1]} == {}


# A collection at every allocation: the first object of a new subclass is visited between its
# allocation and that of its C++ slots, which looks the new class up and makes Python objects.
FIRST_OF_A_NEW_SUBCLASS = textwrap.dedent('''
    import gc, importlib, sys
    base = getattr(importlib.import_module(sys.argv[1]), sys.argv[2])
    gc.set_threshold(1)
    for _ in range(3):
        cls = type("Own" + base.__name__, (base,), {})
        cls.__new__(cls)
''')


@pytest.mark.parametrize("module, name", [
    ("orvcore.QEXUtils", "RetType"), ("orvcore.ORVCoreService", "ORVCoreService"),
    ("orvcore.QEXFpga", "FpgaTool"), ("orvcore.qexdev.DevProbe", "Probe"),
    ("orvcore.qexdev.LobeTableKeeper", "LobeTableKeeper"),
])
def test_a_collection_while_a_new_subclass_s_object_is_made_sees_nothing_yet(module, name):
    made = subprocess.run([sys.executable, "-c", FIRST_OF_A_NEW_SUBCLASS, module, name],
                          stderr=subprocess.PIPE, text=True, timeout=120)
    assert made.returncode == 0, made.stderr[-600:]


# ---- the teardown a collection triggers ------------------------------------------------------

@pytest.fixture
def fpga():
    """The simulated instrument and how many of its connections were closed."""
    with FpgaInstrument() as instrument:
        closed = []
        instrument.on_event(lambda kind, data: closed.append(kind) if kind == "CLOSE" else None)
        instrument.closed = closed
        yield instrument


def wait_for(condition, seconds=5.0):
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.01)
    return condition()


class Updater:
    """Keeps a tool with a link of its own, and reports its progress to itself."""

    def __init__(self, host):
        self.tool = FpgaTool(address=host)
        self.tool.set_progress_callback(self.on_progress)

    def on_progress(self, phase, done, total):
        pass


def test_a_tool_freed_by_the_collector_closes_its_own_link(fpga):
    assert freed(lambda: weakref.ref(Updater(fpga.host)))
    assert wait_for(lambda: len(fpga.closed) == 1)


def descriptors():
    return len(os.listdir("/proc/self/fd"))


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_tools_made_and_dropped_in_cycles_leave_no_descriptor_open(fpga):
    before = descriptors()
    for _ in range(300):
        Updater(fpga.host)
    gc.collect()
    assert wait_for(lambda: len(fpga.closed) == 300)
    assert descriptors() == before


@pytest.fixture
def quiet():
    """No records kept (the test's own log capture would grow with them)."""
    logging.disable(logging.CRITICAL)
    yield
    logging.disable(logging.NOTSET)


def test_services_made_and_dropped_in_cycles_leave_memory_flat(quiet):
    def round_of(count):
        for _ in range(count):
            bound_method(web_service)
        gc.collect()
        return resident_bytes()

    round_of(200)  # the allocator's own growth
    start = round_of(500)
    assert round_of(1000) - start < 4 * 1024 * 1024
    assert heard.count((SN, "disconnect")) == 1700


# ---- in a process of its own: the interpreter's exit, threads, forks -------------------------

CHILD = textwrap.dedent('''
    import gc, logging, os, random, sys, threading, time, weakref
    import orvcore._orvcore as native
    from orvcore.ORVCoreService import ORVCoreService
    from orvcore.QEXUtils import RetType
    from orvcore.qexdev.device import QEXDevType

    how, end = sys.argv[1:3]
    logging.disable(logging.CRITICAL)
    native.testing.use_device_class(int(QEXDevType.DEV_QUARN_ALTO_28A),
                                    "orvcore.qexdev.DevProbe", "Probe")

    def reply(payload):
        return RetType(data="12" if payload.startswith("QUERY_COUNT") else "1.4.0")

    def host(sn, payload, rsp_type):
        if payload == "disconnect":
            print("disconnect", sn, flush=True)
        return reply(payload)

    def service(callback, count=2):
        svc = ORVCoreService(web_callback=callback, web_client_id="client-1")
        lines = [f"S{n},10.0.0.{n},8" for n in range(1, count + 1)]
        svc.scanDevices(callback=lambda mode, interface: RetType(data=lines))
        for n in range(1, count + 1):
            svc.initDev(f"S{n}")
        return svc

    class Host:
        def __init__(self):
            self.svc = service(self.on_call, 1)

        def on_call(self, sn, payload, rsp_type):
            return reply(payload)

    # The module's own service, its callback a function of the module: a cycle through the
    # module's globals, torn down as they are cleared at exit.
    svc = service(host)

    made = []

    def churn():
        while True:
            host = Host()
            made.append(weakref.ref(host))
            host.svc.getCount("S1")

    def collect():
        while True:
            gc.collect()

    def use_module_service():
        while True:
            svc.getCount("S1")

    if how != "alone":
        for work in (churn, churn, collect, collect, use_module_service):
            threading.Thread(target=work, daemon=True).start()
        time.sleep(random.uniform(0, 0.2))
    if how == "threads":
        # A loaded machine may not have run the churning threads yet: some hosts must have
        # been made and dropped for the count below to show anything.
        deadline = time.monotonic() + 60
        while len(made) < 3 and time.monotonic() < deadline:
            time.sleep(0.01)
        # Every host made so far is freed, but the one each churning thread is using (a
        # collection another thread runs meanwhile makes this one return at once).
        for _ in range(500):
            gc.collect()
            alive = sum(ref() is not None for ref in list(made))
            if alive <= 2:
                break
            time.sleep(0.01)
        print("alive", alive, "of", len(made), flush=True)
    if how == "fork":
        for _ in range(3):
            pid = os.fork()
            if pid == 0:
                Host()
                gc.collect()
                os._exit(0)
            _, status = os.waitpid(pid, 0)
            print("child", status, flush=True)
    if end == "sys.exit":
        sys.exit(0)
    if end == "raise":
        raise RuntimeError("the script ends with an error")
''')


def run_child(tmp_path, how, end):
    tmp_path.mkdir(exist_ok=True)
    return subprocess.run([sys.executable, "-c", CHILD, how, end], cwd=tmp_path,
                          capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("end", ["return", "sys.exit", "raise"])
def test_a_module_level_service_is_torn_down_at_exit(tmp_path, end):
    done = run_child(tmp_path, "alone", end)
    assert done.returncode == (1 if end == "raise" else 0), done.stderr
    told = [line for line in done.stdout.splitlines() if line.startswith("disconnect")]
    assert told == ["disconnect S1", "disconnect S2"]


@pytest.mark.parametrize("how", ["threads", "fork"])
def test_collections_on_threads_beside_busy_services_and_the_exit(tmp_path, how):
    """Threads make and drop services in cycles and collect while others use a service; the
    main thread forks, or ends, at a random moment."""
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        runs = list(pool.map(lambda n: run_child(tmp_path / str(n), how, "return"), range(8)))
    for done in runs:
        # (A daemon thread making a service, and its log handler, as the interpreter exits may
        # leave logging's own shutdown a handler half made, as with Python's file handler: a
        # report, not a failure.)
        assert done.returncode == 0, done.stderr
        assert "Fatal" not in done.stderr and "terminate" not in done.stderr, done.stderr
        if how == "fork":
            assert done.stdout.count("child 0") == 3
        else:
            alive, _, made = done.stdout.split("alive ")[1].split()[:3]
            assert int(alive) <= 2 < int(made)
