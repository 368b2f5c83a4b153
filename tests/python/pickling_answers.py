"""Run as a script, in a process of its own: how the objects of a case answer pickling at every
protocol and copying, printed as one JSON line per object. A process of its own, as a fault
here may abort the interpreter.

    python pickling_answers.py CASE         # CASE: "stateless-classes" or a name in SAMPLES
    python pickling_answers.py bytes CASE   # its pickles, and the interpreter's own for it
"""

import copy
import importlib
import io
import json
import pickle
import pkgutil
import sys

import service_fakes as fakes
import orvcore
import orvcore._orvcore as native
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import _TCPConn, _webConn
from orvcore.QEXPublic import DevInterface, RetCode
from orvcore.QEXUtils import VER, RetType
from orvcore.qexdev.device import Device
from orvcore.qexdev.DevQuarnAlto import QuarnAlto28A
from orvcore.qexdev.LobeTableKeeper import QuarnCoraLobeTableKeeper
from orvcore.qexdev.modules.lobe_shapes import (BasePattern, BeamMode, QuarnCoraFBSPattern,
                                                QuarnCoraTDBSPattern)
from orvcore.qexdev.QEXTableManager import CalibrationTableManager, QEXTableDBError


class SlottedRet(RetType):
    __slots__ = ("tag",)


def slotted_ret():
    ret = SlottedRet(RetCode.OK, "", 1)
    ret.tag = "t"
    return ret


class OwnReduce(RetType):
    def __reduce__(self):
        return str, ("own",)


class OwnReduceEx(RetType):
    def __reduce_ex__(self, protocol):
        return str, ("own",)


class RetWithNewArguments(RetType):
    def __getnewargs__(self):
        return (RetCode.OK,)


class RetWithWrongNewArguments(RetType):
    def __getnewargs__(self):
        return [RetCode.OK]


class DriverWithNewKeywords(Device):
    def __getnewargs_ex__(self):
        return (), {"tag": "t"}


class SlottedDriver(Device):
    __slots__ = ("tag", "spare")


class SlottedWebConn(_webConn):
    __slots__ = ("tag", "__dict__")


def slotted_web_conn():
    link = SlottedWebConn("S1", None, "c1")
    link.tag, link.note = "t", [1]
    return link


def with_attribute(driver):
    driver.note = [1, 2]
    return driver


def slotted_driver():
    driver = SlottedDriver("S1", "x", 8, _webConn("S1", None, "c1"))
    driver.tag = "t"
    return driver


# Objects as applications hold them, by the name a test asks for.
SAMPLES = {
    "RetType": lambda: RetType(RetCode.ERROR, "refused", [1, 2]),
    "RetType-subclass": slotted_ret,
    "own-reduce": lambda: OwnReduce(RetCode.OK, "", 1),
    "own-reduce-ex": lambda: OwnReduceEx(RetCode.OK, "", 1),
    "RetType-new-arguments": lambda: RetWithNewArguments(RetCode.OK, "", 1),
    "RetType-wrong-new-arguments": lambda: RetWithWrongNewArguments(RetCode.OK, "", 1),
    "VER": lambda: VER("1.2.3"),
    "base-entry": BasePattern,
    "phase-entry": lambda: QuarnCoraFBSPattern(3, BeamMode.AZ_EL, 28e6, None, (10, -5)),
    "gain-entry": lambda: QuarnCoraTDBSPattern(4, 1.5, False, 2),
    "keeper": QuarnCoraLobeTableKeeper,
    "enum": lambda: RetCode.ERROR_BF_BEAM,
    "int-enum": lambda: DevInterface.LAN,
    "tcp-link": lambda: _TCPConn("127.0.0.1"),
    "web-link": lambda: _webConn("S1", None, "c1"),
    "web-link-subclass": slotted_web_conn,
    "db-error": lambda: QEXTableDBError(RetCode.ERROR_DB_SERVER, "db down"),
    "table-manager": lambda: CalibrationTableManager("SN1", 28.0, lambda: (1, 1, 4)),
    "driver": lambda: Device("S1", "x", 8, _webConn("S1", None, "c1")),
    "python-driver": lambda: fakes.FakeDriver("S1", "x", 8, _webConn("S1", None, "c1")),
    "driver-with-dict": lambda: with_attribute(
        fakes.FakeDriver("S1", "x", 8, _webConn("S1", None, "c1"))),
    "driver-with-slots": slotted_driver,
    "driver-new-keywords": lambda: DriverWithNewKeywords("S1", "x", 8, _webConn("S1", None, "c1")),
    "model-driver": lambda: QuarnAlto28A("S1", "x", 8, fakes.FakeLink("10.0.0.2")),
    "service": lambda: ORVCoreService(web_callback=None, web_client_id="c1"),
}


def native_classes():
    """Every class of the native module that orvcore's modules hold, by module and name."""
    for info in pkgutil.walk_packages(orvcore.__path__, "orvcore."):
        importlib.import_module(info.name)
    native_class = type(native.RetType)  # pybind11's metaclass
    found = {}
    for module_name, module in sorted(sys.modules.items()):
        if module_name.split(".")[0] != "orvcore":
            continue
        for value in vars(module).values():
            if isinstance(value, native_class):
                found.setdefault("%s.%s" % (value.__module__, value.__qualname__), value)
    return found


def saves_no_state(cls):
    return cls.__getstate__ is object.__getstate__


def bare_stateless_instances():
    """An instance of each native class that saves no state, as unpickling makes one: allocated,
    not constructed (pickling such an instance reads nothing of it). An abstract class has none.
    """
    instances = {}
    for name, cls in sorted(native_classes().items()):
        try:
            if saves_no_state(cls):
                instances[name] = cls.__new__(cls)
        except TypeError as e:
            assert "abstract" in str(e), e
    return instances


def answer(action, obj):
    try:
        made = action(obj)
    except Exception as e:  # the answer itself is what is compared
        return [type(e).__name__, str(e)]
    return ["made", type(made).__qualname__]


class Reduced:
    """Stands in for an object that reduced as given."""

    def __init__(self, reduction):
        self.reduction = reduction

    def __reduce__(self):
        return self.reduction


def rebuilt(reduction):
    """What unpickling makes of a reduction. At protocol 1, as the higher ones check that
    copyreg.__newobj__ makes the class of the object pickled."""
    return pickle.loads(pickle.dumps(Reduced(reduction), 1))


PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)
ACTIONS = {"protocol %d" % p: (lambda obj, p=p: pickle.loads(pickle.dumps(obj, p)))
           for p in PROTOCOLS}
ACTIONS.update({"copy": copy.copy, "deepcopy": copy.deepcopy,
                "__reduce__": lambda obj: rebuilt(obj.__reduce__())})
ACTIONS.update({"__reduce_ex__ %d" % p: (lambda obj, p=p: rebuilt(obj.__reduce_ex__(p)))
                for p in PROTOCOLS})


def classes_reducing_by_library_rule():
    """The classes whose own __reduce__ is the one the library gives each class without one."""
    rule = vars(RetType)["__reduce__"].__doc__
    return [cls for cls in native_classes().values()
            if getattr(vars(cls).get("__reduce__"), "__doc__", None) == rule]


class InterpretersPickler(pickle.Pickler):
    """Reduces a native object as the interpreter itself does at protocol 2, whatever the
    protocol, where neither the object's class nor a base reduces it in a way of its own."""

    def reducer_override(self, obj):
        cls = type(obj)
        if (isinstance(cls, type(native.RetType)) and cls.__reduce__ is object.__reduce__
                and cls.__reduce_ex__ is object.__reduce_ex__):
            return object.__reduce_ex__(obj, 2)
        return NotImplemented


def interpreters_pickle(obj, protocol):
    out = io.BytesIO()
    InterpretersPickler(out, protocol).dump(obj)
    return out.getvalue()


def pickled(dump, obj, protocol):
    try:
        return dump(obj, protocol).hex()
    except Exception as e:  # the answer itself is what is compared
        return "%s: %s" % (type(e).__name__, e)


def pickles(case):
    """The case's pickle at each protocol, and the interpreter's own pickle of it: once the
    library's reductions are taken out of its way (last, as the classes stay without them)."""
    obj = SAMPLES[case]()
    ours = [pickled(pickle.dumps, obj, p) for p in PROTOCOLS]
    for cls in classes_reducing_by_library_rule():
        del cls.__reduce__
    interpreters = [pickled(interpreters_pickle, obj, p) for p in PROTOCOLS]
    for p in PROTOCOLS:
        print(json.dumps(["protocol %d" % p, [ours[p], interpreters[p]]]), flush=True)


def main(case):
    objects = bare_stateless_instances() if case == "stateless-classes" else {case: SAMPLES[case]()}
    for name, obj in objects.items():
        print(json.dumps([name, {what: answer(action, obj) for what, action in ACTIONS.items()}]),
              flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "bytes":
        pickles(sys.argv[2])
    else:
        main(sys.argv[1])
