#pragma once

#include <pybind11/pybind11.h>

#include <unordered_set>
#include <vector>

namespace py = pybind11;

namespace orv::binding {

// The classes pybind11 has registered so far. Every extension module built on the same
// pybind11 shares its registry, so a module tells its own classes by what it finds added
// after it started.
using RegisteredClasses = std::unordered_set<PyTypeObject*>;
RegisteredClasses registeredClasses();

// The classes registered since `before`, that is, the module's own once it has registered them.
std::vector<PyTypeObject*> classesAddedSince(const RegisteredClasses& before);

}  // namespace orv::binding
