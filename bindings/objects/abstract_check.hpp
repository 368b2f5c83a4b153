#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace py = pybind11;

// Python's abstract-class rule for interfaces bound from C++: a class can be instantiated only
// when each named operation is defined below `interface` in its MRO. pybind11 instances
// bypass object.__new__, where Python itself checks abstract classes, so the rule runs in a
// __new__ of ours.
namespace orv::binding {

// TypeError "Can't instantiate abstract class X with abstract method(s) ..." when `type`
// still takes one of `operations` from `interface`.
void refuseAbstract(py::handle type, py::handle interface,
                    const std::vector<std::string>& operations);

// Installs the rule as the interface's __new__ (which then calls its base's).
void installAbstractCheck(py::handle interface, std::vector<std::string> operations);

}  // namespace orv::binding
