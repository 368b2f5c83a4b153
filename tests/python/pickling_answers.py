"""Run as a script, in a process of its own: how the objects of a case answer pickling at every
protocol and copying, printed as one JSON line per object. A process of its own, as a fault
here may abort the interpreter.

    python pickling_answers.py CASE     # CASE: "stateless-classes" or a name in SAMPLES
"""

import copy
import importlib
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
from orvcore.qexdev.QEXTableManager import CalibrationTableManager


class SlottedRet(RetType):
    __slots__ = ("tag",)


def slotted_ret():
    ret = SlottedRet(RetCode.OK, "", 1)
    ret.tag = "t"
    return ret


# Objects as applications hold them, by the name a test asks for.
SAMPLES = {
    "RetType": lambda: RetType(RetCode.ERROR, "refused", [1, 2]),
    "RetType-subclass": slotted_ret,
    "VER": lambda: VER("1.2.3"),
    "enum": lambda: RetCode.ERROR_BF_BEAM,
    "int-enum": lambda: DevInterface.LAN,
    "tcp-link": lambda: _TCPConn("127.0.0.1"),
    "web-link": lambda: _webConn("S1", None, "c1"),
    "table-manager": lambda: CalibrationTableManager("SN1", 28.0, lambda: (1, 1, 4)),
    "driver": lambda: Device("S1", "x", 8, _webConn("S1", None, "c1")),
    "python-driver": lambda: fakes.FakeDriver("S1", "x", 8, _webConn("S1", None, "c1")),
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
    return cls.__getstate__ is object.__getstate__ and cls.__reduce__ is object.__reduce__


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


ACTIONS = {"protocol %d" % p: (lambda obj, p=p: pickle.loads(pickle.dumps(obj, p)))
           for p in range(pickle.HIGHEST_PROTOCOL + 1)}
ACTIONS.update({"copy": copy.copy, "deepcopy": copy.deepcopy})


def main(case):
    objects = bare_stateless_instances() if case == "stateless-classes" else {case: SAMPLES[case]()}
    for name, obj in objects.items():
        print(json.dumps([name, {what: answer(action, obj) for what, action in ACTIONS.items()}]),
              flush=True)


if __name__ == "__main__":
    main(sys.argv[1])
