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
}


@pytest.mark.parametrize("code", REFUSED.values(), ids=list(REFUSED))
def test_a_way_into_python_outside_the_gate_is_refused(code):
    assert found(code)


@pytest.mark.parametrize("code", LET_THROUGH.values(), ids=list(LET_THROUGH))
def test_the_gate_and_what_enters_no_python_code_pass(code):
    assert found(code) == []


def test_the_binding_passes_its_own_check(capsys):
    assert python_calls.main() == 0, capsys.readouterr().out
