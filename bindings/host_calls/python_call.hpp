#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "host_calls/python_error.hpp"
#include "support/gil.hpp"

namespace py = pybind11;

// The one way the binding enters Python code: a callback, an application's link or service,
// an override, a log handler, the console, and the interpreter's own protocol calls on an
// object the application handed over (its __str__, __repr__, __len__, __bool__, __hash__,
// __eq__, __getattribute__, __instancecheck__, __iter__, __del__). The interpreter's
// finalisation ends a thread that wants the GIL back inside that code, by a forced unwind:
// every frame it passes lets go of the Python objects it holds, without the GIL, while the
// interpreter is torn down. So the arguments are built first, in the caller's frame, and the
// interpreter is called from a frame holding nothing, inside intoPython() (support/gil.hpp),
// which parks such a thread for good: nothing the caller holds is let go. Python's errors
// leave as throwPythonError() throws them. (tools/python_calls.py lists the binding's other
// ways in, as a guide.)
namespace orv::binding {

// Throws Python's current error as the core's own exception, taken as PythonError::fetch()
// takes it. One that is no Exception (KeyboardInterrupt, SystemExit, GeneratorExit: what
// `except Exception` lets through) is a request to stop, not a failure of the operation: it
// leaves as the core's StopRequest, which no failure handler of the core catches, carrying the
// PythonError, which the binding raises again unchanged where the operation returns to
// Python. Any other leaves as the PythonError. Needs the GIL.
[[noreturn]] void throwPythonError();

// Runs `call`, one call of the interpreter's C API that may run Python code, inside the gate:
// a new reference comes back as an object; -1 (or null) with an error set is thrown as above.
template <class Call>
auto throughGate(Call&& call) {
    auto out = intoPython(std::forward<Call>(call));
    if constexpr (std::is_pointer_v<decltype(out)>) {
        if (!out) throwPythonError();
        return py::reinterpret_steal<py::object>(out);
    } else {
        if (out == -1 && PyErr_Occurred()) throwPythonError();
        return out;
    }
}

// callable(*args, **kwargs); `kwargs` may be null or an empty dict.
py::object callPython(py::handle callable, py::handle args, py::handle kwargs = {});

// callable(args...), the arguments converted as pybind11 converts them, py::arg() included.
template <class... Args>
py::object callPythonWith(py::handle callable, Args&&... args) {
    auto collected = py::detail::collect_arguments<py::return_value_policy::automatic_reference>(
        std::forward<Args>(args)...);
    return callPython(callable, collected.args(), collected.kwargs());
}

// getattr(object, name): a property or __getattr__ is Python code too.
py::object attrOf(py::handle object, const char* name);
py::object attrOf(py::handle object, py::handle name);
// hasattr(object, name): false for an AttributeError the read raised, as Python's own.
bool hasAttrOf(py::handle object, const char* name);
// getattr(object, name, fallback): as Python's own, only an AttributeError gives the fallback,
// so a stop raised in the read's Python code is not lost.
py::object attrOr(py::handle object, const char* name, py::handle fallback);

// import name: a module's first import runs its code.
py::object importModule(const char* name);

// exec(code, scope): the code's statements are Python code.
void execPython(const char* code, py::handle scope);

// setattr(object, name, value), delattr(object, name): a __setattr__, __delattr__ or a
// descriptor is Python code too. A name given as an object (a state's key) that is no str is
// refused with Python's own TypeError.
void setAttrOf(py::handle object, const char* name, py::handle value);
void setAttrOf(py::handle object, py::handle name, py::handle value);
void delAttrOf(py::handle object, py::handle name);

// str(object) (a str subclass's own __str__ asked too, as str(), format() and f-strings ask
// it, where pybind11's py::str passes any str through as it is), repr(object), len(object),
// isinstance(object, type); bool() is truthy()
// (truthy.hpp).
std::string strOf(py::handle object);
std::string reprOf(py::handle object);
Py_ssize_t lengthOf(py::handle object);
bool isInstanceOf(py::handle object, py::handle type);

// isinstance(object, T) for a bound class T: a missing exact match reads object.__class__.
template <class T>
bool isInstanceOf(py::handle object) {
    return isInstanceOf(object, py::type::of<T>());
}

// int(object) (__index__, __int__ or a text's digits); a number as a C function of Python's
// taking a double reads it (__float__ or __index__); float(object) in full (a text's digits
// too); and int(object) as a C++ integer (OverflowError past int64).
py::int_ intOf(py::handle object);
double floatOf(py::handle object);
double floatFrom(py::handle object);
std::int64_t int64Of(py::handle object);

// tuple(object), list(object), dict(object): iteration, and a mapping's keys() and items, are
// Python code. A tuple, list or dict (a subclass too) comes back as it is, not copied.
py::tuple tupleOf(py::handle object);
py::list listOf(py::handle object);
py::dict dictOf(py::handle object);

// type(object).__name__: a metaclass may make it Python code.
std::string typeNameOf(py::handle object);

// a == b: either's __eq__ is Python code.
bool equalOf(py::handle a, py::handle b);

// container[key] = value, container[key], container[index]: a key's __hash__ and __eq__, a
// subclass's __getitem__ and __setitem__ are Python code.
void setItemOf(py::handle container, py::handle key, py::handle value);
py::object itemOf(py::handle container, py::handle key);
py::object itemOf(py::handle container, Py_ssize_t index);

// item in container (a __contains__, or the walk Python falls back on), and key in a dict (a
// subclass too) as dict.__contains__ answers it: a stored key's __eq__ is Python code.
bool containsOf(py::handle container, py::handle item);
bool dictHas(py::handle dict, py::handle key);

// iter(object), and next() of what it gave: null at the end.
py::object iterOf(py::handle object);
py::object nextOf(py::handle iterator);

// Lets go of `object`, whose __del__ may run. Needs the GIL.
void letGo(py::object&& object);

// What the interpreter does between a Python loop's steps, at every 1024th `step`: the other
// threads get their turn at the GIL and signals are checked. A walk over a caller's iterable,
// which may be endless, then lets the program's other threads run and ends at a Ctrl-C, as
// the loop in Python would.
void betweenSteps(Py_ssize_t step);

// A method of a Python object the core uses (an application's link or service).
class PythonMethod {
public:
    explicit PythonMethod(py::object method) : method_(std::move(method)) {}
    template <class... Args>
    py::object operator()(Args&&... args) const {
        return callPythonWith(method_, std::forward<Args>(args)...);
    }

private:
    py::object method_;
};

inline PythonMethod methodOf(py::handle object, const char* name) {
    return PythonMethod(attrOf(object, name));
}

}  // namespace orv::binding
