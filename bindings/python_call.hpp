#pragma once

#include <pybind11/pybind11.h>

#include <utility>

#include "stop_bridge.hpp"

namespace py = pybind11;

// The one way the core runs Python code (a callback, an application's link or service, an
// override, a log handler, the console). The interpreter's finalisation ends a thread that
// wants the GIL back inside that code, by a forced unwind: every frame it passes lets go of
// the Python objects it holds, without the GIL, while the interpreter is torn down. So the
// arguments are built first, in the caller's frame, and the interpreter is called from a frame
// holding nothing, inside intoPython() (support/gil.hpp), which parks such a thread for good:
// nothing the caller holds is let go. Python's errors follow the rule of passStop().
// (tools/python_calls.py keeps every call made inside a GilHeld scope on this path.)
namespace orv::binding {

// callable(*args, **kwargs); `kwargs` may be null or an empty dict.
py::object callPython(py::handle callable, py::handle args, py::handle kwargs = {});

// callable(args...), the arguments converted as pybind11 converts them, py::arg() included.
template <class... Args>
py::object callPythonWith(py::handle callable, Args&&... args) {
    auto collected = py::detail::collect_arguments<py::return_value_policy::automatic_reference>(
        std::forward<Args>(args)...);
    return callPython(callable, collected.args(), collected.kwargs());
}

// getattr(object, name): a property or __getattr__ is Python code too.
py::object attrOf(py::handle object, const char* name);
py::object attrOf(py::handle object, py::handle name);

// A method of a Python object the core uses (an application's link or service).
class PythonMethod {
public:
    explicit PythonMethod(py::object method) : method_(std::move(method)) {}
    template <class... Args>
    py::object operator()(Args&&... args) const {
        return callPythonWith(method_, std::forward<Args>(args)...);
    }

private:
    py::object method_;
};

inline PythonMethod methodOf(py::handle object, const char* name) {
    return PythonMethod(attrOf(object, name));
}

}  // namespace orv::binding
