/*
 * Wraps the C API's attribute and item calls; attrOr alone inspects the Python error itself, to
 * tell a missing attribute from other failures.
 */
#include "attribute_access.hpp"

#include "python_call.hpp"

namespace orv::binding {

py::object attrOr(py::handle object, const char* name, py::handle fallback) {
    PyObject* found = intoPython([&] { return PyObject_GetAttrString(object.ptr(), name); });
    if (found) return py::reinterpret_steal<py::object>(found);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throwPythonError();
    // The error is still set here and must be cleared before returning a value.
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(fallback);
}

void setAttrOf(py::handle object, py::handle name, py::handle value) {
    throughGate([&] { return PyObject_SetAttr(object.ptr(), name.ptr(), value.ptr()); });
}

void delAttrOf(py::handle object, py::handle name) {
    // A null value makes PyObject_SetAttr delete the attribute.
    throughGate([&] { return PyObject_SetAttr(object.ptr(), name.ptr(), nullptr); });
}

py::object itemOf(py::handle container, py::handle key) {
    return throughGate([&] { return PyObject_GetItem(container.ptr(), key.ptr()); });
}

}  // namespace orv::binding
