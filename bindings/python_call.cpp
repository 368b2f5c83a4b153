/*
 * Runs Python calls and attribute reads through intoPython(), then turns the raw result into an
 * owned object or a C++ exception. The lambdas hold only borrowed pointers, so the caller must
 * keep the callable, arguments and names alive until the call returns.
 */
#include "python_call.hpp"

#include "support/gil.hpp"

namespace orv::binding {

namespace {

// Called with the GIL held, after intoPython() returned: the error is Python's current one.
[[noreturn]] void throwPythonError() {
    py::error_already_set e;
    passStop(e);
    throw e;
}

py::object took(PyObject* out) {
    if (!out) throwPythonError();
    return py::reinterpret_steal<py::object>(out);
}

}  // namespace

py::object callPython(py::handle callable, py::handle args, py::handle kwargs) {
    // PyObject_Call takes null for "no keywords", so an empty dict is passed as null too.
    PyObject* named = kwargs && PyDict_GET_SIZE(kwargs.ptr()) > 0 ? kwargs.ptr() : nullptr;
    return took(intoPython([&] { return PyObject_Call(callable.ptr(), args.ptr(), named); }));
}

py::object attrOf(py::handle object, const char* name) {
    return took(intoPython([&] { return PyObject_GetAttrString(object.ptr(), name); }));
}

py::object attrOf(py::handle object, py::handle name) {
    return took(intoPython([&] { return PyObject_GetAttr(object.ptr(), name.ptr()); }));
}

}  // namespace orv::binding
