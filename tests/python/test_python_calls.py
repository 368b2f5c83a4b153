"""The binding's check of its ways into Python (tools/python_calls.py): what it refuses and what
it lets through, on small pieces of C++ the way the binding writes them."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
import python_calls  # noqa: E402


def found(code):
    return [what for _, what in python_calls.bypasses(python_calls.blank(code),
                                                      frozenset({"call"}))]


REFUSED = {
    "a call of an attribute read kept under a name":
        'void f(py::handle l) { GilHeld gil; auto log = attrOf(l, "log"); log(1); }',
    "a callable declared as such":
        'void f(py::handle o) { GilHeld gil; py::callable w = attrOf(o, "w"); w(1); }',
    "an attribute read":
        'void f(py::handle o) { GilHeld gil; py::object x = o.attr("x"); }',
    "str() of an object":
        'void f(py::handle o) { GilHeld gil; std::string s = py::str(o); }',
    "isinstance against a bound class":
        'void f(py::handle o) { GilHeld gil; bool b = py::isinstance<PyRetType>(o); }',
    "setattr":
        'void f(py::handle o) { GilHeld gil; py::setattr(o, "x", o); }',
    "an import":
        'void f() { GilHeld gil; py::module_::import("m"); }',
    "a call of a call's result":
        'void f(py::handle o) { GilHeld gil; lookup(o)(1); }',
    "the interpreter's own call outside any scope":
        'void f(py::handle o) { PyObject* s = PyObject_Str(o.ptr()); }',
    "a range-for over a Python object":
        'void f(py::handle o) { GilHeld gil; for (py::handle x : o) {} }',
    "a catch-all":
        'void f() { try { g(); } catch (...) { h(); throw; } }',
    "an attribute read in any function":
        'void f(py::handle o) { py::object x = o.attr("x"); }',
    "a number or a truth taken by a cast":
        'void f(py::handle o) { auto n = o.cast<std::int64_t>(); bool b = o.cast<bool>(); }',
    "a container made of an object":
        'void f(py::handle o) { py::tuple t = py::tuple(o); }',
    "a form spelt with pybind11's own namespace":
        'void f(pybind11::handle o) { auto n = pybind11::int_(o); }',
    "a dict taken by a cast":
        'void f(py::handle o) { py::dict d = o.cast<py::dict>(); }',
    "an equality":
        'bool f(py::handle o, py::handle p) { return o.equal(p); }',
    "a lambda a registration binds":
        'void bindX(py::module_& m) { m.def("f", [](py::handle o) { return py::repr(o); }); }',
    "a bound lambda's statements after a lambda of its own":
        'void bindX(py::module_& m) { m.def("f", [](py::handle o) { auto g = [] {}; g(); '
        'return py::repr(o); }); }',
    "a comparison of Python objects":
        'bool f(py::object a, py::handle b) { return a < b; }',
    "an equality of Python objects":
        'bool f(py::object a, py::object b) { return a == b; }',
    "arithmetic on Python objects":
        'py::object f(py::object a, py::object b) { return a + b; }',
    "an implicit str() of an attribute read":
        'void f(py::handle o) { py::str s = attrOf(o, "name"); }',
    "an implicit int() of an object":
        'void f(py::object o) { py::int_ n = o; }',
    "an implicit tuple() of a call's result":
        'void f(py::handle c) { const py::tuple t = callPython(c, py::tuple()); }',
    "an iterator made by pybind11":
        'void f(py::handle o) { auto it = py::iter(o); }',
    "an iteration begun on an object":
        'void f(py::object o) { auto it = o.begin(); }',
    "an item of a dict by an object key":
        'void f(py::dict d, py::handle k) { d[k] = py::none(); }',
    "a caller's dict written by text":
        'void f(py::dict d) { d["x"] = py::none(); }',
    "an item of an object":
        'py::object f(py::object o) { return o["x"]; }',
    "a membership test on a dict":
        'bool f(py::dict d) { return d.contains("x"); }',
    "isinstance against an iterable":
        'bool f(py::handle o) { return py::isinstance<py::iterable>(o); }',
    "a cast to a standard container":
        'void f(py::handle o) { auto v = o.cast<std::vector<int>>(); }',
    "a cast to a function called later":
        'void f(py::handle o) { auto c = py::cast<std::function<void()>>(o); }',
    "str.format":
        'py::object f(py::handle o) { return py::str("{}").format(o); }',
    "exec and eval":
        'void f() { py::exec("x = 1"); py::object y = py::eval("2"); }',
    "an import by the old spelling":
        'void f() { py::module::import("m"); }',
    "pybind11's error caught and read":
        'void f() { try { g(); } catch (py::error_already_set& e) { log(e.what()); } }',
    "pybind11's error reported as unraisable":
        'void f(Err& e) { e.discard_as_unraisable("here"); }',
    "a private call of the interpreter's":
        'void f(PyObject* o, PyObject* n) { _PyObject_GenericGetAttrWithDict(o, n, nullptr, 1); }',
}

LET_THROUGH = {
    "the interpreter's call inside the gate":
        'void f(py::handle o) { auto s = throughGate([&] { return PyObject_Str(o.ptr()); }); }',
    "a method the gate looked up":
        'void f(py::handle o) { GilHeld gil; methodOf(o, "x")(1); }',
    "a function declared to return a gated method":
        'void f(py::handle o) { GilHeld gil; call(o)(1); }',
    "isinstance against a pybind11 wrapper type":
        'void f(py::handle o) { GilHeld gil; bool b = py::isinstance<py::str>(o); }',
    "str of a literal":
        'void f() { GilHeld gil; py::str s("x"); py::object t = py::str("y"); }',
    "a catch-all after the forced unwind's own handler":
        'void f() { try { g(); } catch (abi::__forced_unwind&) { parkForGood(); } '
        'catch (...) { h(); } }',
    "a catch-all around a stored exception's rethrow":
        'void f(std::exception_ptr p) { try { std::rethrow_exception(p); } catch (...) { } }',
    "a cast to text or to a bound class, a tuple of a size":
        'void f(py::handle o) { auto s = o.cast<std::string>(); auto& d = o.cast<Device&>(); '
        'py::tuple t(2); py::tuple u = py::tuple(3); }',
    "a registration's own statements":
        'void registerX(py::module_& m) { py::class_<X> c(m, "X"); c.attr("y") = 1; }',
    "a function named as a parameter elsewhere":
        'Value value(py::handle o) { return {}; } void g(py::handle value) {} '
        'Value f(py::handle o) { return value(o); }',
    "operators and items of C++ values, a Python name shadowed":
        'void g(py::object x) {} int f(std::vector<int> v, int x) { return v[0] + x < 3; }',
    "a dict the binding made, keyed by its own text":
        'py::dict f(std::string k) { py::dict d; d["x"] = 1; d[kName] = 2; '
        'd[textToPython(k)] = 3; return d; }',
    "a tuple's and a list's item by index":
        'void f(py::tuple t, py::list l) { py::object a = t[0]; py::object b = l[1]; }',
    "membership and iteration of C++ containers":
        'bool f(const std::set<int>& s) { return s.contains(1) && s.begin() != s.end(); }',
    "a template's arguments after an object's function":
        'py::object readAttr(py::handle o); '
        'bool f(py::handle o) { return readAttr<1>(o).is_none(); }',
    "a cast to a bound class's holder, the gate's conversions":
        'void f(py::handle o) { auto d = o.cast<std::shared_ptr<Device>>(); '
        'py::tuple t = tupleOf(o); const py::str s("x"); }',
}


@pytest.mark.parametrize("code", REFUSED.values(), ids=list(REFUSED))
def test_a_way_into_python_outside_the_gate_is_refused(code):
    assert found(code)


@pytest.mark.parametrize("code", LET_THROUGH.values(), ids=list(LET_THROUGH))
def test_the_gate_and_what_enters_no_python_code_pass(code):
    assert found(code) == []


def test_the_binding_passes_its_own_check(capsys):
    assert python_calls.main() == 0, capsys.readouterr().out
