#pragma once

#include <Python.h>

namespace orv::binding {

// False once the interpreter has begun to shut down (the module's exit hook ran, or it is
// finalising): from then on Python objects may no longer be touched, so bridges fall back to
// their C++ forms instead of risking a crash in a destructor that logs or prints.
bool pythonUsable();

// True while the interpreter finalises (the public call where the Python version has it).
bool pythonFinalizing();

// True, once the interpreter finalises, on every thread but the one finalising it: CPython
// 3.11 ends such a thread when it takes the GIL back (support/gil.hpp parks it instead).
bool finalisingElsewhere();

// Called by the module's exit hook, on the thread that runs the exit hooks (the one that
// finalises): pythonUsable() is false from then on.
void markPythonExit();

}  // namespace orv::binding
