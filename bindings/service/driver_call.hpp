#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

// What `service.<name>` hands out: a callable that dispatches to the driver's operation of
// that name. It is made for every such lookup and called once, most often, so it is a plain
// type of the interpreter's, called as the interpreter calls its own functions (vectorcall):
// a class bound through pybind11 would cost more to make, call and free than the core's own
// share of a short operation, all of it with the GIL held.
namespace orv::binding::service {

// A call's arguments as the interpreter passes them: the positional ones, then the values of
// the keywords `kwnames` (a tuple of str, or null) names.
struct CallArguments {
    PyObject* const* items;
    Py_ssize_t positional;
    PyObject* kwnames;

    Py_ssize_t keywords() const { return kwnames ? PyTuple_GET_SIZE(kwnames) : 0; }
    py::handle keyword(Py_ssize_t i) const { return PyTuple_GET_ITEM(kwnames, i); }
    py::handle keywordValue(Py_ssize_t i) const { return items[positional + i]; }
    // The position of the keyword "sn" among the keywords, or -1.
    Py_ssize_t serialKeyword() const;
    // The arguments as *args and **kwargs would hold them.
    py::tuple tuple() const;
    py::dict dict() const;
};

// Runs `service.<word>(...)`; defined with the facade's dispatch.
py::object dispatch(py::handle service, py::handle word, const CallArguments& call);

// A new callable for `service.<name>`. Null with no error set when `name` is not UTF-8 text,
// which the facade's __getattr__ then refuses as it refuses any such name; null with the
// error set when the object cannot be made. A str of a subclass of its own is kept as the
// plain text.
PyObject* newDriverCall(PyObject* service, PyObject* name);

// Makes the callable's type, as the facade class's `_DriverCall`.
void bindDriverCallType(py::handle facade);

}  // namespace orv::binding::service
