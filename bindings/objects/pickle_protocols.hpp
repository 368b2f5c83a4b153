#pragma once

#include <pybind11/pybind11.h>

#include "objects/module_classes.hpp"

namespace py = pybind11;

namespace orv::binding {

// object.__reduce__, and pickle protocols 0 and 1 through it, take an instance apart through
// copyreg, which calls the nearest base class with a plain constructor on it; for a pybind11
// class that is pybind11's own base, whose allocation fails with a C++ error that aborts the
// interpreter. Each of the module's own classes without a __reduce__ of its own gets one
// answering as protocol 2 answers: copyreg.__newobj__(cls) and the instance's state where the
// class can be pickled, the interpreter's TypeError where it cannot. object.__reduce_ex__
// defers to it at every protocol. pybind11's own base class is left alone, as other extension
// modules use it too.
void reduceAsProtocolTwo(const std::vector<PyTypeObject*>& own);

}  // namespace orv::binding
