/*
 * Attribute, item, dict and float reads for the bindings, each run through the gate of
 * python_call.hpp because it can enter Python code.
 */
#include "device_python_forms.hpp"

namespace orv::binding {

py::object attrOr(py::handle object, const char* name, py::object fallback) {
    // The raw result is kept here because the error's type decides the outcome: an AttributeError
    // is cleared and gives the fallback, while another error must still be set when
    // throwPythonError runs.
    PyObject* found = intoPython([&] { return PyObject_GetAttrString(object.ptr(), name); });
    if (found) return py::reinterpret_steal<py::object>(found);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throwPythonError();
    PyErr_Clear();
    return fallback;
}

py::object itemOf(py::handle container, py::handle key) {
    return throughGate([&] { return PyObject_GetItem(container.ptr(), key.ptr()); });
}

py::object itemOf(py::handle container, Py_ssize_t index) {
    const auto key = py::reinterpret_steal<py::object>(PyLong_FromSsize_t(index));
    if (!key) throw py::error_already_set();
    return itemOf(container, key);
}

bool dictHas(py::handle dict, py::handle key) {
    return throughGate([&] { return PyDict_Contains(dict.ptr(), key.ptr()); }) == 1;
}

double floatFrom(py::handle object) {
    if (PyFloat_Check(object.ptr())) return PyFloat_AS_DOUBLE(object.ptr());
    const py::object number = throughGate([&] { return PyNumber_Float(object.ptr()); });
    return PyFloat_AS_DOUBLE(number.ptr());
}

}  // namespace orv::binding
