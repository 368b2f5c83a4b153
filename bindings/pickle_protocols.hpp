#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace orv::binding {

// Pickle protocols 0 and 1 take an instance apart through copyreg, which calls the nearest
// base class with a plain constructor on it; for a pybind11 class that is pybind11's own
// base, whose allocation fails with a C++ error that aborts the interpreter. Reducing the
// class's instances at those protocols as protocol 2 does gives a recipe every protocol
// writes: copyreg.__newobj__(cls), then the instance's __setstate__.
void reduceAtLowProtocolsAsTwo(const py::object& cls);

}  // namespace orv::binding
