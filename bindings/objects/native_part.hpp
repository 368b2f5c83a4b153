#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "objects/module_classes.hpp"

namespace py = pybind11;

// An instance of one of the module's classes made by __new__ alone (as unpickling and copying
// make one before __setstate__, as a crafted pickle may leave one, as a Python subclass whose
// __init__ skips the base's does) has no C++ object behind it. Every use of it answers
// TypeError "<Class>.__init__() must be called before the object is used", as pybind11 itself
// answers a subclass that skips the base's __init__; __init__ and __setstate__ still make it.
namespace orv::binding {

// pybind11 loads a missing C++ object of a plain or smart holder by allocating raw memory for
// it (meant for old-style constructors), through the class's own operator new when it has one;
// each of the module's own classes gets, in its place, a refusal naming the class. That
// covers every load of the object by reference or pointer: a bound method's or property's
// self, an argument, and a cast by hand.
void refuseUnmadeObjects(const std::vector<PyTypeObject*>& own);

// pybind11 refuses None as a method's self only where the method names its arguments: one
// that names none (a member function bound as it stands) takes None as a null object and
// crashes on it. Every method of the module's classes refuses it, as when it names them.
void refuseNoneAsSelf(const std::vector<PyTypeObject*>& own);

// False for an instance of a class of the module whose C++ object was never made.
bool hasNativePart(py::handle obj);
// The TypeError above for such an instance.
void requireNativePart(py::handle obj);

// A method that takes its self as a Python object (to serve subclasses and half-made
// instances) refuses an object of another class as a method of a class written in C does:
// TypeError "descriptor '<method>' for '<Class>' objects doesn't apply to a '<type>' object".
// Without it, the cast names the binding's own types, or a static cast runs another class's
// code.
void requireInstanceOf(py::handle self, py::handle cls, const char* method);

// The C++ object behind `obj` by its holder: pybind11 answers the holder of a missing object
// with its own C++ error text (std::shared_ptr holders) or with an empty pointer (smart
// holders), where a load by reference reaches the refusal.
template <class T>
std::shared_ptr<T> heldObject(py::handle obj) {
    requireNativePart(obj);
    return obj.cast<std::shared_ptr<T>>();
}

}  // namespace orv::binding
