#pragma once

#include <pybind11/pybind11.h>

#include <unordered_set>

namespace py = pybind11;

namespace orv::binding {

// The classes pybind11 has registered so far. Every extension module built on the same
// pybind11 shares its registry, so a module tells its own classes by what it finds added
// after it started.
using RegisteredClasses = std::unordered_set<PyTypeObject*>;
RegisteredClasses registeredClasses();

// Pickle protocols 0 and 1 take an instance apart through copyreg, which calls the nearest
// base class with a plain constructor on it; for a pybind11 class that is pybind11's own
// base, whose allocation fails with a C++ error that aborts the interpreter. Each class
// registered since `before` that reduces as `object` does gets a __reduce_ex__ answering
// those protocols as protocol 2 answers: copyreg.__newobj__(cls) and the instance's state
// where the class can be pickled, the interpreter's TypeError where it cannot. pybind11's
// own base class is left alone, as other extension modules use it too.
void reduceAtLowProtocolsAsTwo(const RegisteredClasses& before);

}  // namespace orv::binding
