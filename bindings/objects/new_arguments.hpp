#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace orv::binding {

// What an instance asks to be made with when it is unpickled, as the interpreter reads it for
// a reduction: __getnewargs_ex__'s positional and keyword arguments, else __getnewargs__'s
// positional ones. `given` is false where the class defines neither.
struct NewArguments {
    bool given = false;
    py::tuple args;
    py::dict kwargs;
};

// Raises the interpreter's TypeError or ValueError where a method answers a wrong form.
NewArguments newArguments(const py::handle& self);

}  // namespace orv::binding
