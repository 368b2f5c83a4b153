#pragma once

#include <pybind11/pybind11.h>

#include "module_classes.hpp"

namespace py = pybind11;

namespace orv::binding {

// Pickle protocols 0 and 1 take an instance apart through copyreg, which calls the nearest
// base class with a plain constructor on it; for a pybind11 class that is pybind11's own
// base, whose allocation fails with a C++ error that aborts the interpreter. Each class
// registered since `before` that reduces as `object` does gets a __reduce_ex__ answering
// those protocols as protocol 2 answers: copyreg.__newobj__(cls) and the instance's state
// where the class can be pickled, the interpreter's TypeError where it cannot. pybind11's
// own base class is left alone, as other extension modules use it too.
void reduceAtLowProtocolsAsTwo(const RegisteredClasses& before);

}  // namespace orv::binding
