"""Run as a script, in a process of its own: every callable one stub file declares (its
functions, its classes' constructors, methods, properties and settable attributes, the methods
they inherit from classes other stubs declare, what *args and **kwargs take, the implicit
protocols __setstate__, __reduce_ex__ and comparisons, and for the service its drivers'
operations reached by name) tried with each hostile value at each argument position, the other
arguments ordinary. Writes to ANSWERS one JSON line
per callable as it starts (["calling", name], so a crash or a hang names it), one per answer,
raised or logged (the record's whole text, its traceback too), that shows the binding's
machinery (["leak", call, kind, text]), one per call
stopped past its budget (["slow", call]); a last line counts the calls.

    python api_sweep_answers.py STUB ANSWERS    # STUB: its path below the package, e.g. QEXFpga.pyi
    python api_sweep_answers.py answers ANSWERS # the caller's own objects answering hostile values
"""

import ast
import copy
import importlib
import json
import logging
import math
import operator
import re
import signal
import socket
import sys
from pathlib import Path

import numpy

import orvcore
import orvcore._orvcore as native
import orvcore.qexdev  # publishes the driver modules
from orvcore.ORVCoreService import ORVCoreService
from orvcore.QEXCommService import QEXWebCommService, _webConn
from orvcore.QEXFpga import FpgaTool
from orvcore.QEXPublic import RetCode
from orvcore.QEXUtils import RetType
from orvcore.qexdev.DevQuarnAlto import QuarnAlto28A
from orvcore.qexdev.device import Device, QEXDevType, getDevClassInfo
from orvcore.qexdev.modules.lobe_shapes import BeamMode

PACKAGE = Path(orvcore.__file__).parent

# Texts of C++ and of the binding's machinery, which a user must never see.
# Mangled names: a C++ symbol (_ZN3orv...) or a type's typeid name (N3orv6ValueE, St6vector).
INTERNAL = re.compile(r"Unable to cast|std::|basic_string|pybind11|stoi|bad_alloc"
                      r"|Could not allocate|vector::|length_error|out_of_range|bad_array"
                      r"|\b_Z[A-Z]\w*\d|\bN\d+orv\d|\bSt\d+[a-z]")
# The binding's refusal of a value for a typed parameter; for a wrong keyword or number of
# arguments it is still the answer of every bound function (not checked there).
TYPED_REFUSAL = re.compile(r"incompatible (?:function|constructor) arguments")


class OverBudget(BaseException):
    """Raised into a call that ran past its budget, as Ctrl-C would be: the library's waits
    take it as a stop."""


def over_budget(signum, frame):
    raise OverBudget()


class Refused(Exception):
    """What the hostile objects' conversions raise: an answer of the caller's own object."""


class ConversionsRaise:
    def __int__(self):
        raise Refused("__int__")

    def __index__(self):
        raise Refused("__index__")

    def __float__(self):
        raise Refused("__float__")

    def __str__(self):
        raise Refused("__str__")


class IndexRaises:
    def __index__(self):
        raise Refused("__index__")


class StrRaises:
    def __str__(self):
        raise Refused("__str__")


# Containers whose __len__ lies or fails: json.dumps never asks it, nor must the library.
class HugeLenList(list):
    def __len__(self):
        return 2**62


class LenRaisesList(list):
    def __len__(self):
        raise Refused("__len__")


class HugeLenTuple(tuple):
    def __len__(self):
        return 2**62


# Builtin subclasses whose own text forms differ from their value's.
class OddStr(str):
    def __str__(self):
        return "9.9.9"

    def __repr__(self):
        return "OddStr!"


class OddFloat(float):
    def __str__(self):
        return "not a float"

    def __repr__(self):
        raise Refused("__repr__")


class OddInt(int):
    def __str__(self):
        raise Refused("__str__")

    def __repr__(self):
        return "OddInt!"


# Every hostile value, in one place: (name, maker). Made afresh for each call, so a callee that
# keeps or changes one cannot change the next call's.
def _self_referencing(container):
    if isinstance(container, list):
        container.append(container)
    else:
        container["self"] = container
    return container


def _deep(levels):
    value = []
    for _ in range(levels):
        value = [value]
    return value


HOSTILE = [
    ("None", lambda: None),
    ("nan", lambda: math.nan),
    ("inf", lambda: math.inf),
    ("-inf", lambda: -math.inf),
    ("2**63", lambda: 2**63),
    ("-2**63-1", lambda: -2**63 - 1),
    ("2**200", lambda: 2**200),
    ("1e308", lambda: 1e308),
    ("lone surrogate", lambda: "a\ud800b"),
    ("lone low surrogate", lambda: "\udcff"),
    ("huge text", lambda: "x" * 1_000_000),
    ("bytes", lambda: b"\xff\x00\xfe"),
    ("numpy int64", lambda: numpy.int64(2**63 - 1)),
    ("numpy uint64", lambda: numpy.uint64(2**64 - 1)),
    ("numpy nan", lambda: numpy.float64("nan")),
    ("numpy array", lambda: numpy.array([[1.5, 2.5]])),
    ("conversions raise", ConversionsRaise),
    ("__index__ raises", IndexRaises),
    ("__str__ raises", StrRaises),
    ("object", object),
    ("self-referencing list", lambda: _self_referencing([1])),
    ("self-referencing dict", lambda: _self_referencing({"a": 1})),
    ("100,000-deep list", lambda: _deep(100_000)),
    ("list of __len__ 2**62", lambda: HugeLenList([1, "a"])),
    ("list whose __len__ raises", lambda: LenRaisesList([1, 2])),
    ("tuple of __len__ 2**62", lambda: HugeLenTuple((1, 2))),
    ("str subclass", lambda: OddStr("1.0.0")),
    ("float subclass", lambda: OddFloat(2.5)),
    ("int subclass", lambda: OddInt(3)),
    ("bytearray", lambda: bytearray(b"\x01\xff")),
    ("memoryview", lambda: memoryview(b"ab")),
]
# Where a callable's share of the sweep repeats one swept in full (a method inherited by a
# subclass, an operation reached by name, a driver's constructor), the values that have found
# faults in the conversions all paths share.
FEW = [pair for pair in HOSTILE if pair[0] in {
    "None", "2**200", "lone surrogate", "conversions raise", "list of __len__ 2**62",
    "str subclass", "bytearray"}]
EXTRA_POSITIONAL = 6
# Ordinary values before a hostile one in *args; the keywords tried in **kwargs (the fields an
# entry's update_element takes), and a name no callee knows.
VARARG_ORDINARY = ["x", 0, 0.0]
KEYWORDS = ["freq", "theta_phi_deg", "az_el_deg", "enable", "com_gain_db", "ele_gain_db",
            "timeout", "unknown_field"]
# In place of a stub: the objects of the caller's own that the library calls back.
ANSWERS_ARGUMENT = "answers"
# Calls that were asked for a wait with no end in sight (that many connection attempts): stopped
# after ENDLESS_BUDGET as Ctrl-C would stop them.
ENDLESS_BY_REQUEST = {"_TCPConn.initConnection retry=2**63", "_TCPConn.initConnection retry=2**200"}
ENDLESS_BUDGET = 1.0
# Seconds any other call may take before it is stopped and reported slow. It stands for a hang,
# so it leaves room for a loaded machine: a call that takes a few tenths of a second alone (an
# address of a million characters, tried and logged three times) took over a second beside a
# busy test run.
HANG_BUDGET = 10.0

ANSWERS = None  # the file the JSON lines go to; the library's console output is not theirs


def report(line):
    ANSWERS.write(json.dumps(line) + "\n")
    ANSWERS.flush()


def noop(*args, **kwargs):
    return None


def web_reply(sn, payload, rsp_type):
    return RetType(data="0")


def mode_reply(sn, payload, rsp_type):
    return RetType(data="TX")


# Drivers that read a mode from the instrument when they are made.
MODE_READERS = {"TrillCell", "TrillCellEvb", "TrillCellOrbit"}


# An ordinary value for a parameter, by the outer type of its stub annotation.
ORDINARY = {"str": "x", "int": 1, "float": 1.0, "_Number": 1.0, "bool": False, "bytes": b"x",
            "dict": {}, "Dict": {}, "Mapping": {}, "list": [], "List": [], "Sequence": [],
            "tuple": (), "Callable": noop, "_WebCallback": noop, "_Progress": noop}


def outer_type(annotation):
    if isinstance(annotation, ast.Subscript):
        inner = annotation.slice.elts[0] if isinstance(annotation.slice, ast.Tuple) \
            else annotation.slice
        name = outer_type(annotation.value)
        return outer_type(inner) if name in ("Optional", "Union") else name
    if isinstance(annotation, ast.BinOp):  # X | Y
        return outer_type(annotation.left)
    if isinstance(annotation, ast.Attribute):
        return annotation.attr
    if isinstance(annotation, ast.Name):
        return annotation.id
    return None


def ordinary(annotation, default):
    if default is not None and not (isinstance(default, ast.Constant) and default.value is ...):
        try:
            return ast.literal_eval(default)
        except ValueError:
            pass
    return copy.copy(ORDINARY.get(outer_type(annotation)))


def parameters(function):
    """(name, ordinary value) for each positional parameter past self; None for *args."""
    args = function.args
    positional = args.posonlyargs + args.args
    if positional and positional[0].arg in ("self", "cls"):
        positional = positional[1:]
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    return [(a.arg, ordinary(a.annotation, d)) for a, d in zip(positional, defaults)]


def device_type_of(cls):
    for member in QEXDevType:
        try:
            module, name = getDevClassInfo(member)
        except Exception:
            continue
        if name == cls.__name__ and getattr(module, name, None) is cls:
            return int(member)
    return int(QEXDevType.DEV_QUARN_ALTO_28A)


class QuietConn:
    """An application's connection object: every command answered at once, with nothing."""

    def sendCmd(self, cmd, rsp_type):
        return RetType(data="")

    def sendRawBytes(self, data):
        pass

    def recvRawBytes(self, size):
        return b""


# Instances the ordinary arguments of the stub's constructor would not make, by class name.
MAKERS = {
    "_webConn": lambda cls: cls("SN1", web_reply, "c1"),
    "QEXWebCommService": lambda cls: cls(web_reply, "c1"),
    "FpgaTool": lambda cls: cls(QuietConn()),
    "QEXDFU": lambda cls: cls({"sn": "SN1", "address": "127.0.0.1", "dev_type": 1,
                                 "in_dfu": False}),
    "LogFileHandler": lambda cls: cls("sweep.log"),
    "AzElAngle": lambda cls: cls(1.0, 2.0),
    "ThetaPhiAngle": lambda cls: cls(1.0, 2.0),
    "BFICICConfig": lambda cls: cls(True, 1.0, 1.0, 1.0),
    "RetType": lambda cls: cls(),
    "LobeTableKeeper": lambda cls: cls(4, 4),
    "CalibrationTableManager": lambda cls: cls("SN1", 28.0, lambda: (1, 1, 1)),
    "BeamPatternTableManager": lambda cls: cls("SN1", 1, 4, (1, 1, 1), None),
    "QEXTableDBError": lambda cls: cls(RetCode.ERROR, "x"),
    "QuarnCoraFBSPattern": lambda cls: cls(1, BeamMode.THETA_PHI, 28_000_000),
    "QuarnCoraTDBSPattern": lambda cls: cls(1),
}


def make_instance(cls, init):
    if issubclass(cls, Device):
        reply = mode_reply if cls.__name__ in MODE_READERS else web_reply
        return cls("SN1", "127.0.0.1", device_type_of(cls), _webConn("SN1", reply, "c1"))
    if cls.__name__ in MAKERS:
        return MAKERS[cls.__name__](cls)
    return cls(*[value for _, value in (parameters(init) if init else [])])


def stub_module(stub_path):
    """The module a stub file below the package declares."""
    parts = ("orvcore",) + Path(stub_path).with_suffix("").parts
    return importlib.import_module(".".join(parts[:-1] if parts[-1] == "__init__" else parts))


def stub_methods():
    """The methods each stub declares, by the class it declares them for."""
    found = {}
    for stub in sorted(PACKAGE.rglob("*.pyi")):
        module = stub_module(stub.relative_to(PACKAGE))
        for node in ast.parse(stub.read_text()).body:
            if isinstance(node, ast.ClassDef) and hasattr(module, node.name):
                found[getattr(module, node.name)] = {
                    n.name: n for n in node.body if isinstance(n, ast.FunctionDef)}
    return found


STUB_METHODS = stub_methods()
COMPARISONS = [operator.lt, operator.le, operator.eq, operator.ne, operator.gt, operator.ge]


def driver_arguments(cls):
    return [("sn", "SN1"), ("address", "127.0.0.1"), ("devtype", device_type_of(cls)),
            ("connection", _webConn("SN1", mode_reply if cls.__name__ in MODE_READERS
                                    else web_reply, "c1"))]


def is_enum(node):
    return any(re.search(r"Enum|Flag", ast.unparse(base)) for base in node.bases)


class Sweep(logging.Handler):
    """Also a logging handler: a logged text is shown to the user as much as a raised one."""

    def __init__(self):
        super().__init__(logging.WARNING)
        self.calls = 0
        self.leaks = 0
        self.current = ""
        self.arity = False
        self.inherited = set()  # (base, name) of inherited methods swept already

    def leak(self, kind, text):
        found = INTERNAL.search(text) or (not self.arity and TYPED_REFUSAL.search(text))
        if found:
            self.leaks += 1
            report(["leak", self.current, kind, text[max(0, found.start() - 300):][:600]])

    def emit(self, record):
        # The whole record as a handler shows it: an exception's text is in its traceback.
        self.leak("logged", self.format(record))

    def answer(self, call, action, arity=False):
        self.calls += 1
        self.current = call
        self.arity = arity
        try:
            try:
                # Again each budget after: a stop that lands where the library cannot take
                # it is asked for once more, as a user presses Ctrl-C again.
                budget = ENDLESS_BUDGET if call in ENDLESS_BY_REQUEST else HANG_BUDGET
                signal.setitimer(signal.ITIMER_REAL, budget, budget)
                action()
            finally:
                signal.setitimer(signal.ITIMER_REAL, 0)
        except OverBudget:
            report(["slow", call])
        except BaseException as e:  # the answer itself is what is checked
            if isinstance(e, KeyboardInterrupt):
                raise
            self.leak(type(e).__name__, str(e))

    def callable_(self, label, target, params, function=None, hostile=HOSTILE):
        report(["calling", label])
        values = [value for _, value in params]
        for position, (name, _) in enumerate(params):
            for hostile_name, make in hostile:
                def call(position=position, make=make):
                    args = list(values)
                    args[position] = make()
                    target(*args)
                self.answer(f"{label} {name}={hostile_name}", call)
        # What a stub's *args and **kwargs take is not declared: past the first, an argument
        # may be one too many, a keyword unknown (the binding's arity text is allowed there).
        if function is not None and function.args.vararg is not None:
            for extra in range(len(VARARG_ORDINARY)):
                for hostile_name, make in hostile:
                    self.answer(f"{label} *args[{extra}]={hostile_name}", lambda e=extra, m=make:
                                target(*values, *VARARG_ORDINARY[:e], m()), True)
        if function is not None and function.args.kwarg is not None:
            for keyword in KEYWORDS:
                for hostile_name, make in hostile:
                    self.answer(f"{label} {keyword}={hostile_name}", lambda k=keyword, m=make:
                                target(*values, **{k: m()}), True)
        self.answer(f"{label} wrong keyword", lambda: target(*values, no_such_keyword=1), True)
        self.answer(f"{label} too many", lambda: target(*values, *[1] * EXTRA_POSITIONAL), True)
        if params:
            self.answer(f"{label} too few", lambda: target(), True)

    def attribute(self, label, obj, name):
        report(["calling", label])
        for hostile_name, make in HOSTILE:
            self.answer(f"{label}={hostile_name}", lambda make=make: setattr(obj, name, make()))

    def klass(self, module, node):
        cls = getattr(module, node.name)
        methods = {n.name: n for n in node.body if isinstance(n, ast.FunctionDef)}
        init = methods.get("__init__")
        if init is not None and init.args.vararg is None:
            self.callable_(f"{node.name}()", cls, parameters(init))
        elif issubclass(cls, Device):
            self.callable_(f"{node.name}()", cls, driver_arguments(cls),
                           hostile=HOSTILE if cls is Device else FEW)
        obj = None
        try:
            obj = make_instance(cls, init)
        except Exception as e:  # an abstract class: its methods are tried on its subclasses
            report(["no instance", node.name, f"{type(e).__name__}: {e}"])
        for name, function, hostile in self.methods_of(cls, methods):
            decorators = {ast.unparse(d) for d in function.decorator_list}
            owner = cls if decorators & {"staticmethod", "classmethod"} else obj
            if "property" in decorators or owner is None:
                continue
            self.callable_(f"{node.name}.{name}", getattr(owner, name), parameters(function),
                           function, hostile)
        if obj is None:
            return
        self.dunders(node.name, cls, obj, methods)
        if cls is ORVCoreService:
            self.by_name(node.name)
        setters = {ast.unparse(d).split(".")[0] for f in methods.values()
                   for d in f.decorator_list if ast.unparse(d).endswith(".setter")}
        for name, function in methods.items():
            if "property" in {ast.unparse(d) for d in function.decorator_list}:
                self.answer(f"{node.name}.{name} read", lambda name=name: getattr(obj, name))
        for name in sorted(setters):
            self.attribute(f"{node.name}.{name}", obj, name)
        for item in node.body:
            if isinstance(item, ast.AnnAssign) \
                    and isinstance(item.target, ast.Name) and not item.target.id.startswith("_"):
                self.attribute(f"{node.name}.{item.target.id}", obj, item.target.id)

    def methods_of(self, cls, methods):
        """(name, stub function, values) for each method the class declares, and once per
        process each one it inherits from a class another stub declares."""
        own = [(name, f, HOSTILE) for name, f in methods.items()
               if not name.startswith("__") and callable(getattr(cls, name, None))]
        inherited = []
        for base in cls.__mro__[1:]:
            for name, f in STUB_METHODS.get(base, {}).items():
                if name.startswith("__") or name in methods or (base, name) in self.inherited:
                    continue
                if callable(getattr(cls, name, None)) and getattr(cls, name) is not None:
                    self.inherited.add((base, name))
                    inherited.append((name, f, FEW))
        return own + inherited

    def dunders(self, label, cls, obj, methods):
        """The protocols Python code calls implicitly: a state handed to __setstate__ (a fresh
        object's and a made one's), a protocol number to __reduce_ex__, and the other operand
        of a comparison the class defines."""
        report(["calling", f"{label} dunders"])
        setstate = getattr(cls, "__setstate__", None)
        for hostile_name, make in HOSTILE if setstate is not None else []:
            self.answer(f"{label}.__setstate__ fresh={hostile_name}",
                        lambda make=make: cls.__new__(cls).__setstate__(make()))
            self.answer(f"{label}.__setstate__={hostile_name}",
                        lambda make=make: obj.__setstate__(make()))
        for hostile_name, make in FEW:
            self.answer(f"{label}.__reduce_ex__={hostile_name}",
                        lambda make=make: obj.__reduce_ex__(make()))
        for op in COMPARISONS if "__lt__" in methods else []:
            for hostile_name, make in HOSTILE:
                self.answer(f"{label} {op.__name__} {hostile_name}",
                            lambda op=op, make=make: (op(obj, make()), op(make(), obj)))

    def by_name(self, label):
        """The service's operations reached by name on a driver it holds, as an application
        calls them: each operation the driver's stubs declare, with the serial number first."""
        svc = ORVCoreService(web_callback=web_reply, web_client_id="c1")
        svc.initDev("SN1", "127.0.0.1", int(QEXDevType.DEV_QUARN_ALTO_28A))
        seen = set()
        for base in QuarnAlto28A.__mro__:
            for name, f in STUB_METHODS.get(base, {}).items():
                if name.startswith("_") or name in seen or \
                        "property" in {ast.unparse(d) for d in f.decorator_list}:
                    continue
                seen.add(name)
                params = [("sn", "SN1")] + parameters(f)
                self.callable_(f"{label} by name {name}", getattr(svc, name), params, f, FEW)

    def stub(self, stub_path):
        module = stub_module(stub_path)
        tree = ast.parse((PACKAGE / stub_path).read_text())
        for node in tree.body:
            if not hasattr(module, getattr(node, "name", "")):
                continue
            if isinstance(node, ast.FunctionDef):
                self.callable_(node.name, getattr(module, node.name), parameters(node), node)
            elif isinstance(node, ast.ClassDef) and not is_enum(node):
                self.klass(module, node)


def result_numbered(value):
    answer = RetType(data="0")
    answer.value = value
    return answer


# How a connection object's answer carries the hostile value: bare, as a result's data, as the
# number a result records for its code.
ANSWER_FORMS = {"": lambda value: value, " as data": lambda value: RetType(data=value),
                " as code number": result_numbered}


class AnsweringConn:
    """A connection object whose every method answers the value `make` makes, in `form`."""

    def __init__(self, make, form):
        self.answer = lambda: form(make())

    def sendCmd(self, cmd, rsp_type):
        return self.answer()

    def sendRawBytes(self, data):
        return self.answer()

    def recvRawBytes(self, size):
        return self.answer()

    def closeConnection(self):
        return self.answer()


# What is tried against a connection object answering hostile values: the FPGA tool's uses of
# each of its methods, and a driver's over a web link.
TOOL_CALLS = [lambda t: t._fpgaGetId(), lambda t: t._fpgaRead(), lambda t: t._getRecv(),
              lambda t: t._sendCmd("X", isdecode=False), lambda t: t.initFpga(32),
              lambda t: t._checkControlFwVersion(), lambda t: t.disconnect()]
DRIVER_CALLS = [lambda d: d.queryFWVer(), lambda d: d._instanceInit(), lambda d: d.getRFMode(),
                lambda d: d.getOperatingFreq(), lambda d: d._sendCMD("X")]


def sweep_answers(sweep):
    """The caller's own objects the library calls back (a connection object, a web
    callback, a scan callback), each answering each hostile value."""
    for hostile_name, make in HOSTILE:
        for form_name, form in ANSWER_FORMS.items():
            label = hostile_name + form_name
            report(["calling", f"answers {label}"])
            tool = FpgaTool(AnsweringConn(make, form))
            for i, call in enumerate(TOOL_CALLS):
                sweep.answer(f"FpgaTool answered {label} #{i}", lambda: call(tool))
            link = _webConn("SN1", lambda sn, payload, rsp: form(make()), "c1")
            sweep.answer(f"_webConn answered {label}", lambda: link.sendCmd("X"))
            try:
                driver = QuarnAlto28A("SN1", "127.0.0.1", 1, link)
            except Exception as e:
                sweep.leak(type(e).__name__, str(e))
                continue
            for i, call in enumerate(DRIVER_CALLS):
                sweep.answer(f"driver answered {label} #{i}", lambda: call(driver))
            svc = ORVCoreService(web_callback=link.web_callback, web_client_id="c1")
            sweep.answer(f"scan answered {label}", lambda: svc.scanDevices(
                callback=lambda mode, interfaces: form(make())))


def main(stub_path, answers_path):
    global ANSWERS
    # Every public method is called, the LAN scans among them: they broadcast on whatever
    # interfaces this network namespace holds, so the sweep runs only where that is loopback.
    if [name for _, name in socket.if_nameindex()] != ["lo"]:
        sys.exit("refusing to sweep: the sweep's scans would broadcast on this machine's "
                 "network; run it in a namespace of its own (scripts/test.sh, unshare --net)")
    ANSWERS = open(answers_path, "w", encoding="utf-8")
    sys.argv = [sys.argv[0]]  # a function that reads the command line finds none
    native.testing.use_clock(native.testing.ManualClock())  # the library's pauses return at once
    signal.signal(signal.SIGALRM, over_budget)
    sweep = Sweep()
    logging.getLogger().addHandler(sweep)
    if stub_path == ANSWERS_ARGUMENT:
        sweep_answers(sweep)
    else:
        sweep.stub(stub_path)
    report(["done", sweep.calls, sweep.leaks])


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
