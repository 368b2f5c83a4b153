"""Lists the binding's ways into Python that bypass the gate, and the catch-alls that would
take the forced unwind of a thread the interpreter's finalisation ends.

A guide, not the safety: it reads text forms, and a form it does not know passes it. What keeps
an exit sound are the rules that hold on every path (support/gil.hpp, python_error.hpp).

Such a thread is unwound from inside the Python code it was running; every frame between
that code and the gate's catch would let go of the Python objects it holds without the GIL,
and a `catch (...)` that takes the unwind without throwing it on aborts the process. So the
binding runs Python code only through the gate (bindings/host_calls/python_call.hpp), which
calls the interpreter from a frame that holds nothing and parks such a thread there.

Three rules, over every source of the binding but the gate's own:
- The interpreter's functions that may run an object's Python code (calls, attribute reads,
  str, repr, truth, length, hash, comparison, iteration, item access, numbers, formatting,
  imports, warnings and the hooks an error is shown through) are called
  only inside the gate (`intoPython(...)` or `throughGate(...)`).
- pybind11's forms of the same are refused too, but in a module's registration, which runs
  once at its import before any of its objects exists (the functions it binds are checked):
  `.attr(...)`, `py::str(x)`, `py::repr`, `py::len`, `py::hash`, `py::bool_(x)`,
  `py::int_(x)`, `py::float_(x)`, `py::tuple(x)`, `py::list(x)`, `py::dict(x)`,
  `.cast<>()` to a number, a Python container, a standard container or a std::function,
  `.equal(...)`, `py::hasattr`, `py::getattr`, `py::setattr`, `py::delattr`, imports,
  `py::exec`, `py::eval`, `str.format`, `py::iter`, `py::isinstance` against a class or
  `py::iterable`, `py::print`, a range-for over a Python object or its `.begin()`, a call
  chained on a call's result (but a function declared to return a `PythonMethod`), a call
  of a name declared as a Python object or bound to one, an operator on such a name (`==`,
  `<`, `+`, ...), its item (`o[k]`, but a tuple's or a list's by index) and its
  `.contains(...)`, and one of pybind11's str, int_, float_, bool_, tuple, list or dict
  made from such a name or from what a function declared to return an object gives (the
  implicit conversion runs str(), int(), tuple(), ...).
- pybind11's error, whose what() takes the GIL and runs str() and whose last copy takes the
  GIL where nothing may throw, is named only by the gate (`discard_as_unraisable` is one of
  its calls): every other file catches the core's PythonError.
- The interpreter's private functions (`_Py...`) are listed below, each with its reason.
- A `catch (...)` comes after a handler of `abi::__forced_unwind` of the same `try`, unless
  that `try` only rethrows a stored exception (which is never a forced unwind).

EXCEPTIONS names what is left out, each with its reason.

    python3 tools/python_calls.py     # exit status 1 when any is found
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
GATE = {"bindings/host_calls/python_call.hpp", "bindings/host_calls/python_call.cpp"}

# (file, what is found, why it may stay).
EXCEPTIONS = {
    ("bindings/logging/log_route.cpp", "PyDict_GetItemWithError"):
        "logging's table of level names, looked up by exact ints: no Python code runs",
    ("bindings/logging/logging_originals.cpp", "PyDict_GetItemWithError"):
        "the binding's own dict of answers, looked up by exact str: no Python code runs",
    ("bindings/logging/route_basis.cpp", "PyDict_GetItemWithError"):
        "a module's dict, looked up by an interned exact str: no Python code runs",
    ("bindings/service/service_dispatch.cpp", "PyDict_GetItemString"):
        "the facade class's own dict, read once as the class is made: no Python code runs",
    ("bindings/values/value_caster.cpp", "PyLong_AsLongLongAndOverflow"):
        "an int (a subclass too) checked just before: its digits are read, no __index__",
    ("bindings/drivers/surface/phase_synth.cpp", "PyLong_AsLongLongAndOverflow"):
        "an int (a subclass too) checked just before: its digits are read, no __index__",
    ("bindings/values/python_to_json.cpp", "PyLong_AsLongLongAndOverflow"):
        "an int (a subclass too) checked just before: its digits are read, no __index__",
    ("bindings/values/json_to_python.cpp", "PyDict_SetDefault"):
        "the read's own dict of keys, exact str keys made by the read: no Python code runs",
    ("bindings/values/json_to_python.cpp", "PyDict_SetItem"):
        "a dict the read made, exact str keys: no Python code runs",
    ("bindings/values/value_caster.cpp", "PyDict_SetItem"):
        "a dict the conversion made, exact str, int or float keys: no Python code runs",
    ("bindings/shared_types/register_ret_type.cpp", "PyDict_GetItemString"):
        "the dict a JSON read just made, exact str keys: no Python code runs",
    ("bindings/service/driver_call.cpp", "PyUnicode_FromFormat"):
        "formats two str objects by %U: no Python code runs",
    ("bindings/host_calls/stop_bridge.cpp", "PyLong_AsUnsignedLong"):
        "an exact int, int() of the main thread's ident: its digits are read",
    ("bindings/values/recursion_limit.cpp", "PyErr_Format"):
        "formats C text by %s: no Python code runs",
    ("bindings/logging/logging_originals.cpp", "_PyType_Lookup"):
        "reads the dicts of a class's chain by a str name: no Python code runs",
    ("bindings/logging/route_basis.cpp", "_PyType_Lookup"):
        "reads the dicts of a class's chain by a str name: no Python code runs",
    ("bindings/service/service_dispatch.cpp", "_PyType_Lookup"):
        "reads the dicts of a class's chain by an interned str: no Python code runs",
    ("bindings/service/service_dispatch.cpp", "_PyObject_GenericGetAttrWithDict"):
        "CPython 3.11's own lookup without the AttributeError it builds for a name only "
        "__getattr__ answers (not built from 3.12 on); called inside the gate",
    ("bindings/service/direct_operation.cpp", "_PyType_Lookup"):
        "reads the dicts of a class's chain by a str name: no Python code runs",
    ("bindings/drivers/driver_kit.hpp", "PyDict_GetItemString"):
        "a driver class's own dict, read as an operation is bound: no Python code runs",
    ("bindings/objects/kept_objects.cpp", "_PyObject_GetDictPtr"):
        "the collector's own visit of an instance dict slot (3.11; public from 3.13 on as "
        "PyObject_VisitManagedDict): reads a pointer, no Python code runs",
    ("bindings/support/interpreter_exit.cpp", "_Py_IsFinalizing"):
        "public from 3.13 on as Py_IsFinalizing, used there; reads a flag",
    ("bindings/support/gil.cpp", "_PyThreadState_UncheckedGet"):
        "public from 3.13 on as PyThreadState_GetUnchecked, used there; reads which thread "
        "state holds the GIL, takes nothing, runs no Python code",
    ("bindings/module.cpp", "error_already_set"):
        "thrown to pybind11's module entry point, the one catch that keeps a Python error a "
        "module's set-up failed with; the error is set just before, nothing is fetched",
    ("bindings/host_calls/python_work.cpp", "_Py_DumpTraceback"):
        "faulthandler's own writer of a thread's stack, for the lock check's report before the "
        "process aborts: reads frames, takes no GIL, runs no Python code",
}

GATE_CALL = re.compile(r"\b(?:intoPython|throughGate)\s*\(")
RAW_CALL = re.compile(
    r"\b(?:PyObject_(?:Call\w*|Vectorcall\w*|Str|Repr|ASCII|GetAttr\w*|SetAttr\w*|HasAttr\w*"
    r"|IsInstance|IsSubclass|IsTrue|Not|RichCompare\w*|Hash|Length|Size|GetIter|GetItem"
    r"|SetItem|DelItem|Format|Dir)|PyIter_Next|PyNumber_(?!Check\b)\w+|PyMapping_\w+"
    # the PySequence_Fast_ macros only read a list's or tuple's own items
    r"|PySequence_(?!Fast_GET_|Fast_ITEMS\b)\w+"
    r"|PyDict_(?:SetItem|DelItem|Contains|SetDefault)|PyEval_Call\w*"
    r"|PyOS_FSPath|PyUnicode_FS\w+|PyLong_As\w+|PyFloat_AsDouble|PyUnicode_Format"
    r"|PyUnicode_FromFormat\w*|PyErr_Format\w*|PyUnicode_Join|PyUnicode_From(?:Encoded)?Object"
    r"|PyDict_(?:Merge\w*|Update|GetItem\w*)|PySet_(?:Add|Contains|Discard)"
    r"|PyObject_Bytes|PyBytes_FromObject|PyByteArray_FromObject|PyList_Sort|PyObject_Print"
    r"|PyImport_\w+|PyRun_\w+|PyEval_EvalCode|PyErr_Warn\w*|PyErr_Print\w*|PyErr_Display"
    r"|PyErr_WriteUnraisable)\s*\(")
PYBIND_FORM = re.compile(
    r"\.attr\s*\(|\bpy::(?:repr|len|hash|hasattr|getattr|setattr|delattr|print)\s*\("
    r"|\b(?:py::)?module_?::import\s*\(|\bpy::(?:exec|eval|eval_file|iter)\s*\("
    r"|\bpy::(?:str|bool_|int_|float_)\s*\((?!\s*\)|\s*\"|\s*-?\d)"
    r"|\bpy::isinstance\s*(?:<\s*(?!py::)[\w:]+\s*>|<\s*py::iterable\s*>"
    r"|\((?:[^()]|\([^()]*\))*,)"
    # a number's __index__, __int__, __float__ or __bool__; a container's iteration; a
    # function called later, outside the gate
    r"|(?:\.|\bpy::)cast\s*<\s*(?:const\s+)?(?:bool|char|short|int|long|long\s+long|unsigned\b[\w\s]*"
    r"|double|float|std::u?int\d+_t|(?:std::)?size_t|std::ptrdiff_t"
    r"|py::(?:dict|tuple|list|set|frozenset|sequence|iterable|int_|float_|bool_|str))\s*&?\s*>"
    r"|(?:\.|\bpy::)cast\s*<\s*(?:const\s+)?std::(?:vector|function|map|unordered_map|set"
    r"|unordered_set|list|deque|array|optional|variant|tuple|pair|valarray)\b"
    r"|\bpy::(?:tuple|list|dict|set|frozenset)\s*\((?!\s*\)|\s*\d|\s*py::make_tuple)"
    r"|\.(?:not_)?equal\s*\(|\.format\s*\(|\.discard_as_unraisable\s*\(")
# pybind11's error: its what() and its last copy take the GIL (see the module's text).
ERROR_TYPE = re.compile(r"\bpy::error_already_set\b")
PRIVATE_CALL = re.compile(r"\b_Py\w+(?=\s*\()")
# Names of pybind11's Python types, whose variables hold a Python object.
PY_TYPES = r"py::(?:object|function|handle|callable|dict|str|list|tuple|set|frozenset|int_" \
    r"|float_|bool_|iterable|sequence|kwargs|args|bytes|module_|type|iterator)"
# The types whose item by an index runs no Python code (a tuple's, a list's).
INDEXED_BY_NUMBER = {"py::tuple", "py::list", "py::args"}
# pybind11's operators on an object run the interpreter's comparison and number protocols.
OPERATOR = (r"\s*(?:==|!=|<=|>=|<<=?|>>=?|[-+*/%|&^]=|<|>|\+(?!\+)|-(?![->])|\*|/(?![/*])|%"
            r"|\|(?!\|)|&(?!&)|\^)")
# An implicit conversion: pybind11's str, int_, ... made from an object.
CONVERTED = re.compile(r"\bpy::(?:str|int_|float_|bool_|tuple|list|dict)\s+(?:const\s+)?\w+\s*"
                       r"(?:=|\(|\{)\s*(\w+)\s*(\(|[;,)}])")
# Functions declared to return an object: what they give may be of any type.
RETURNS_OBJECT = re.compile(r"\bpy::(?:object|handle)\s+(?:[\w:]+::)?(\w+)\s*\(")
RANGE_FOR = re.compile(r"\bfor\s*\((?:[^;:()]|::)*:\s*(\w+)\s*\)")
CHAINED = re.compile(r"\)\s*\(")
# Parentheses that are no call of an object: a cast, a template's arguments, sizeof...
NOT_A_CALL = re.compile(r"\b(?:decltype|sizeof|alignof|noexcept|operator)\s*$|[<>\]]\s*$")
PY_NAME = re.compile(
    r"\bpy::(?:object|function|handle|callable)\b[\s&*]*(?:const\s+)?(\w+)\s*[=;{,)]"
    r"|\bauto\b[\s&*]*(\w+)\s*=\s*(?:attrOf|callPython\w*|py::|[\w.]+\.attr\s*\()")
METHOD_MAKERS = re.compile(r"\bPythonMethod\s+(?:[\w:]+::)?(\w+)\s*\(")
# A module's registration runs once, at its import, before any of its objects exists: its own
# statements are left out of the check, the functions it binds (lambdas) are not.
REGISTRATION = re.compile(r"\bvoid\s+(?:register|bind)\w*\s*\([^;{}]*\)\s*\{")
LAMBDA = re.compile(r"\[[^\[\];]*\]\s*(?:\((?:[^()]|\([^()]*\))*\))?\s*(?:mutable\s*)?"
                    r"(?:->\s*[\w:<>]+\s*)?\{")
# A function's definition: its name is no Python object, even where a parameter is.
DEFINED = re.compile(r"(?<![\w.])(?!(?:if|for|while|switch|catch|return)\b)(\w+)\s*"
                     r"\((?:[^;{}()]|\([^;{}()]*\))*\)\s*(?:const\s*)?(?:noexcept\s*)?"
                     r"(?:override\s*)?(?:->\s*[\w:<>]+\s*)?\{")
CATCH_ALL = re.compile(r"\bcatch\s*\(\s*\.\.\.\s*\)")
FORCED = re.compile(r"\bcatch\s*\(\s*abi::__forced_unwind\s*&\s*\)")


def blank(source: str) -> str:
    """`source` with comments and the insides of literals replaced by spaces."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|\bR"([^(\s]*)\(.*?\)\1"'
                         r'|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)

    def keep_lines(match: re.Match) -> str:
        text = match.group(0)
        if text[0] == "R":  # a raw literal: its quotes and parentheses stay
            inner = text.index("(") + 1, text.rindex(")")
            return text[:inner[0]] + re.sub(r"[^\n]", " ", text[inner[0]:inner[1]]) + \
                text[inner[1]:]
        if text[0] in "\"'":
            return text[0] + re.sub(r"[^\n]", " ", text[1:-1]) + text[-1]
        return re.sub(r"[^\n]", " ", text)

    # One name for pybind11's namespace, so that its forms are found however it is spelt.
    return re.sub(r"\bpybind11::", "py::", pattern.sub(keep_lines, source))


def scope_end(code: str, start: int) -> int:
    """The end of the block that encloses `start`."""
    depth = 0
    for i in range(start, len(code)):
        if code[i] == "{":
            depth += 1
        elif code[i] == "}":
            if depth == 0:
                return i
            depth -= 1
    return len(code)


def closing(code: str, open_at: int) -> int:
    """The position of the parenthesis that closes the one at `open_at`."""
    return scope_end(code.replace("(", "{").replace(")", "}"), open_at + 1)


def opening(code: str, close: int) -> int:
    """The position of the parenthesis that `close` closes."""
    depth = 0
    for i in range(close, -1, -1):
        if code[i] == ")":
            depth += 1
        elif code[i] == "(":
            depth -= 1
            if depth == 0:
                return i
    return 0


def gated(code: str):
    """The spans of `code` that run inside the gate."""
    return [(m.end() - 1, closing(code, m.end() - 1)) for m in GATE_CALL.finditer(code)]


def within(spans, at: int) -> bool:
    return any(start <= at < end for start, end in spans)


def registration_spans(code: str):
    """The spans of `code` that only a module's registration runs."""
    spans = []
    for match in REGISTRATION.finditer(code):
        start, end = match.end(), scope_end(code, match.end())
        for inner in LAMBDA.finditer(code, start, end):
            if inner.start() < start:
                continue  # inside the lambda before it, checked with it
            spans.append((start, inner.end()))
            start = scope_end(code, inner.end())
        spans.append((start, end))
    return spans


CPP_WORDS = {"return", "throw", "case", "else", "delete", "new", "goto", "sizeof", "typename",
             "using", "namespace", "struct", "class", "operator", "if", "while", "for",
             "switch", "do", "not", "and", "or", "define", "include"}
OBJECT_TYPES = {"py::object", "py::handle", "py::function", "py::callable"}
USE = re.compile(r"(?<![\w.:>#])([A-Za-z_]\w*)(?=\s*(?:" + OPERATOR[3:] + r"|\[))")
MEMBER_USE = re.compile(r"(?<![\w:>])([A-Za-z_]\w*)\s*\.\s*(?:contains|begin)\s*\(")
TEMPLATE_ARGUMENTS = re.compile(r"\s*<[^;(){}]*>\s*(?:\(|::|\{)")
# A key whose hash and comparison run no Python code: text the binding wrote.
PLAIN_KEY = re.compile(r"\[\s*(?:\"|k[A-Z]\w*\s*\]|(?:[\w:]+::)?textToPython\s*\()")


def declaration(code: str, name: str, at: int, makers=frozenset()):
    """The nearest declaration of `name` before `at`: (its type, what follows the name). An
    `auto` is typed by what it is made of: a pybind11 type, or an object a function gives."""
    pattern = re.compile(r"\b([\w:]+(?:\s*<[^;{}()]*>)?)[\s&*]*(?:const\s+)?(?<![\w.])" +
                         re.escape(name) + r"\s*(=(?!=)|;|\{|,|\)|\(|\[|:(?!:))")
    found = None
    for match in pattern.finditer(code, 0, at):
        if match.group(1) not in CPP_WORDS:
            found = match
    if not found:
        return None, ""
    kind = found.group(1)
    if kind == "auto":
        made = re.match(r"\s*py::reinterpret_(?:steal|borrow)\s*<\s*(py::\w+)|\s*(py::\w+)\s*\("
                        r"|\s*(\w+)\s*\(", code[found.end():])
        kind = None
        if made and (made.group(1) or made.group(2)):
            kind = made.group(1) or made.group(2)
        elif made and made.group(3) in makers:
            kind = "py::object"
    return kind, code[found.end() - 1:found.end() + 40]


def python_typed(kind) -> bool:
    return bool(kind) and re.fullmatch(PY_TYPES, kind) is not None


def made_here(kind, follows: str) -> bool:
    """A dict the binding made itself (default-made), not a caller's."""
    return kind == "py::dict" and re.match(r"(?:;|\{\s*\}|=\s*py::dict\s*\(\s*\))", follows)


def uses_of_objects(code: str, start: int, end: int, names, object_makers):
    """(offset, what) for each operator, item, membership, iteration or conversion that runs an
    object's Python code through pybind11 in code[start:end], each name typed by its nearest
    declaration."""
    body = code[start:end]
    found = {}
    for match in USE.finditer(body):
        at = start + match.start()
        rest = code[start + match.end():]
        if code[code.rfind("\n", 0, at) + 1:at].lstrip().startswith("#") or \
                TEMPLATE_ARGUMENTS.match(rest):
            continue  # a preprocessor line, a template's arguments
        kind, follows = declaration(code, match.group(1), at, object_makers)
        if not python_typed(kind):
            continue
        if not rest.lstrip().startswith("["):
            found.setdefault(at, "an operator on a Python object")
        elif kind not in INDEXED_BY_NUMBER and not (made_here(kind, follows) and
                                                    PLAIN_KEY.match(rest.lstrip())):
            found.setdefault(at, "an item of a Python object")
    for match in MEMBER_USE.finditer(body):
        at = start + match.start()
        if python_typed(declaration(code, match.group(1), at, object_makers)[0]):
            found.setdefault(at, "a membership test or an iteration of a Python object")
    for match in CONVERTED.finditer(body):
        at = start + match.start()
        source, call = match.group(1), match.group(2) == "("
        kind = declaration(code, source, at, object_makers)[0]
        if (call and source in object_makers) or (not call and kind in OBJECT_TYPES):
            found.setdefault(at, "an implicit conversion of a Python object")
    return found


def pybind_bypasses(code: str, start: int, end: int, method_makers, object_makers=frozenset()):
    """(offset, what) for each of pybind11's ways into Python in code[start:end]."""
    names = {n for m in PY_NAME.finditer(code) for n in m.groups() if n}
    names -= {m.group(1) for m in DEFINED.finditer(code)}
    # The file's own functions by their own declarations; others by the binding's.
    own = {m.group(1) for m in RETURNS_OBJECT.finditer(code)}
    makers = (set(object_makers) - {m.group(1) for m in DEFINED.finditer(code)}) | own
    makers |= method_makers | {"methodOf"}
    named = re.compile(r"(?<![\w.:>])(" + "|".join(map(re.escape, sorted(names))) + r")\s*\(") \
        if names else None
    declared = re.compile(r"\b(?:py::(?:object|function|handle|callable)|auto)\b[\s&*]*"
                          r"(?:const\s+)?$")
    gated_chain = re.compile(r"\b(?:" + "|".join(sorted(method_makers | {"methodOf"})) +
                             r")\s*$")
    body = code[start:end]
    found = {}
    for match in PYBIND_FORM.finditer(body):
        found[start + match.start()] = match.group(0).rstrip("( ,").strip()
    for match in RANGE_FOR.finditer(body):
        if match.group(1) in names:
            found[start + match.start()] = "a range-for over a Python object"
    for match in CHAINED.finditer(body):
        at = start + match.start()
        callee = code[:opening(code, at)]
        if not (gated_chain.search(callee) or NOT_A_CALL.search(callee)):
            found.setdefault(at, "a call of what a call returned")
    if named:
        for match in named.finditer(body):
            before = code[:start + match.start()]
            if declared.search(before) or re.search(r"(?:^|\n)\s*[:,]\s*$", before):
                continue  # a declaration or a member's initialiser
            found.setdefault(start + match.start(), f"a call of {match.group(1)}")
    for at, what in uses_of_objects(code, start, end, names, makers).items():
        found.setdefault(at, what)
    return found


def catch_all_bypasses(code: str):
    """(offset, what) for each catch-all that could take a forced unwind."""
    found = {}
    for match in CATCH_ALL.finditer(code):
        # The handlers of one try follow its block: walk back over them to the try.
        try_at = code.rfind("try", 0, match.start())
        handlers = code[try_at:match.start()]
        block = handlers[handlers.find("{") + 1:]
        block = block[:scope_end(block, 0)]
        only_rethrows = re.fullmatch(r"\s*std::rethrow_exception\s*\([^;]*\)\s*;\s*", block)
        if not FORCED.search(handlers) and not only_rethrows:
            found[match.start()] = "a catch-all"
    return found


def gate_object_makers():
    """The gate's functions that give an object."""
    code = blank((ROOT / "bindings/host_calls/python_call.hpp").read_text())
    return {m.group(1) for m in RETURNS_OBJECT.finditer(code)}


def bypasses(code: str, method_makers=frozenset(), object_makers=frozenset()):
    """(offset, what) for each way into Python outside the gate in `code`."""
    object_makers = set(object_makers) | gate_object_makers()
    spans = gated(code)
    found = {}
    for match in RAW_CALL.finditer(code):
        if not within(spans, match.start()):
            found[match.start()] = match.group(0).rstrip("( ")
    registration = registration_spans(code)
    for at, what in pybind_bypasses(code, 0, len(code), method_makers, object_makers).items():
        if not within(spans, at) and not within(registration, at):
            found.setdefault(at, what)
    for match in ERROR_TYPE.finditer(code):
        found.setdefault(match.start(), "error_already_set")
    for match in PRIVATE_CALL.finditer(code):
        found.setdefault(match.start(), match.group(0))
    found.update(catch_all_bypasses(code))
    return sorted(found.items())


def main() -> int:
    bad = []
    sources = sorted(p for p in (ROOT / "bindings").rglob("*") if p.suffix in (".cpp", ".hpp"))
    codes = {p.relative_to(ROOT).as_posix(): blank(p.read_text()) for p in sources}
    method_makers = {m.group(1) for code in codes.values() for m in METHOD_MAKERS.finditer(code)}
    object_makers = {m.group(1) for code in codes.values() for m in RETURNS_OBJECT.finditer(code)}
    for relative, code in codes.items():
        if relative in GATE:
            continue
        for offset, what in bypasses(code, method_makers, object_makers):
            if (relative, what) in EXCEPTIONS:
                continue
            line = code.count("\n", 0, offset) + 1
            bad.append(f"{relative}:{line}: {what}")
    for line in bad:
        print(line)
    if bad:
        print(f"{len(bad)} way(s) into Python bypass the gate "
              "(bindings/host_calls/python_call.hpp)",
              file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
