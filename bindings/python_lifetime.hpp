#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace py = pybind11;

namespace orv::binding {

// False once the interpreter has begun to shut down (our atexit hook ran, or it is
// finalising): from then on Python objects may no longer be touched, so bridges fall back to
// their C++ forms instead of risking a crash in a destructor that logs or prints.
bool pythonUsable();

// True while the interpreter finalises (the public call where the Python version has it).
bool pythonFinalizing();

// True, once the interpreter finalises, on every thread but the one finalising it: CPython
// 3.11 ends such a thread when it takes the GIL back (support/gil.hpp parks it instead).
bool finalisingElsewhere();

// Registers `restore` (putting a bridge's C++ form back) to run at interpreter exit, as the
// module function `name`; after it ran, pythonUsable() is false.
void atPythonExit(py::module_& m, const char* name, std::function<void()> restore);

}  // namespace orv::binding
