/*
 * Wraps calls of Python's C API so that Python code is entered through the gate and its errors
 * come out as C++ exceptions. Most functions hand one API call to throughGate(), which owns a new
 * reference and turns null, or -1 with an error set, into throwPythonError(). Where null is no
 * failure by itself, intoPython() is called directly and the error sorted out on the spot. The
 * thread must hold the GIL throughout.
 */
#include "host_calls/python_call.hpp"

#include <exception>

#include "host_calls/python_work.hpp"
#include "orv/base/stop.hpp"
#include "values/py_text.hpp"

namespace orv::binding {

void throwPythonError() {
    PythonError error = PythonError::fetch();
    if (error.isStop()) {
        // Set before the throw: deferred work that this thread runs while the stop travels is then
        // delivered as AfterStop, not Now.
        python_work::noteStopRaised();
        throw StopRequest(std::make_exception_ptr(std::move(error)));
    }
    throw error;
}

py::object callPython(py::handle callable, py::handle args, py::handle kwargs) {
    // An empty dict is passed as null, which PyObject_Call takes as no keywords. The size macro
    // checks no type, so `kwargs` must be a real dict.
    PyObject* named = kwargs && PyDict_GET_SIZE(kwargs.ptr()) > 0 ? kwargs.ptr() : nullptr;
    return throughGate([&] { return PyObject_Call(callable.ptr(), args.ptr(), named); });
}

py::object attrOf(py::handle object, const char* name) {
    return throughGate([&] { return PyObject_GetAttrString(object.ptr(), name); });
}

py::object attrOf(py::handle object, py::handle name) {
    return throughGate([&] { return PyObject_GetAttr(object.ptr(), name.ptr()); });
}

// The attribute, or null for an AttributeError the read raised, as hasattr() and getattr()
// with a fallback take it. PyObject_HasAttrString would clear any error, a KeyboardInterrupt
// that a signal raised in the read's Python code among them.
static py::object attrOrNull(py::handle object, const char* name) {
    // Not throughGate(), which would throw the AttributeError before it could be told from other
    // errors.
    PyObject* found = intoPython([&] { return PyObject_GetAttrString(object.ptr(), name); });
    if (!found) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throwPythonError();
        dropError();
    }
    return py::reinterpret_steal<py::object>(found);
}

bool hasAttrOf(py::handle object, const char* name) {
    py::object found = attrOrNull(object, name);
    const bool has = static_cast<bool>(found);
    // The read may have made the object, so this can be its last reference and run its __del__.
    // `has` is taken first because the move empties `found`.
    letGo(std::move(found));
    return has;
}

py::object attrOr(py::handle object, const char* name, py::handle fallback) {
    py::object found = attrOrNull(object, name);
    // Tests for a null pointer, not truthiness: an attribute that is None or 0 is returned, not
    // the fallback.
    return found ? found : py::reinterpret_borrow<py::object>(fallback);
}

py::object importModule(const char* name) {
    return throughGate([&] { return PyImport_ImportModule(name); });
}

void execPython(const char* code, py::handle scope) {
    // One dict serves as globals and locals, so functions the code defines can see its top-level
    // names.
    letGo(throughGate([&] { return PyRun_String(code, Py_file_input, scope.ptr(), scope.ptr()); }));
}

void setAttrOf(py::handle object, const char* name, py::handle value) {
    throughGate([&] { return PyObject_SetAttrString(object.ptr(), name, value.ptr()); });
}

void setAttrOf(py::handle object, py::handle name, py::handle value) {
    throughGate([&] { return PyObject_SetAttr(object.ptr(), name.ptr(), value.ptr()); });
}

void delAttrOf(py::handle object, py::handle name) {
    // A null value makes PyObject_SetAttr delete the attribute.
    throughGate([&] { return PyObject_SetAttr(object.ptr(), name.ptr(), nullptr); });
}

std::string strOf(py::handle object) {
    return textFromPython(throughGate([&] { return PyObject_Str(object.ptr()); }));
}

std::string reprOf(py::handle object) {
    return textFromPython(throughGate([&] { return PyObject_Repr(object.ptr()); }));
}

Py_ssize_t lengthOf(py::handle object) {
    return throughGate([&] { return PyObject_Length(object.ptr()); });
}

bool isInstanceOf(py::handle object, py::handle type) {
    return throughGate([&] { return PyObject_IsInstance(object.ptr(), type.ptr()); }) == 1;
}

py::int_ intOf(py::handle object) {
    return py::reinterpret_steal<py::int_>(
        throughGate([&] { return PyNumber_Long(object.ptr()); }).release());
}

double floatOf(py::handle object) {
    return throughGate([&] { return PyFloat_AsDouble(object.ptr()); });
}

double floatFrom(py::handle object) {
    // A float subclass gives its stored value, without its __float__ being asked. The text "2.5"
    // goes on to PyNumber_Float and gives 2.5.
    if (PyFloat_Check(object.ptr())) return PyFloat_AS_DOUBLE(object.ptr());
    const py::object number = throughGate([&] { return PyNumber_Float(object.ptr()); });
    return PyFloat_AS_DOUBLE(number.ptr());
}

std::int64_t int64Of(py::handle object) {
    const py::int_ whole = intOf(object);
    const long long value = PyLong_AsLongLong(whole.ptr());  // an exact int: no Python code
    // -1 is also a valid result: int -1 sets no error and is returned, while 2**63 gives -1 with
    // OverflowError set.
    if (value == -1 && PyErr_Occurred()) throwPythonError();
    return value;
}

py::tuple tupleOf(py::handle object) {
    if (PyTuple_Check(object.ptr())) return py::reinterpret_borrow<py::tuple>(object);
    return py::reinterpret_steal<py::tuple>(
        throughGate([&] { return PySequence_Tuple(object.ptr()); }).release());
}

py::list listOf(py::handle object) {
    // The caller's own list is shared, so a change to the result shows in it.
    if (PyList_Check(object.ptr())) return py::reinterpret_borrow<py::list>(object);
    return py::reinterpret_steal<py::list>(
        throughGate([&] { return PySequence_List(object.ptr()); }).release());
}

py::dict dictOf(py::handle object) {
    if (PyDict_Check(object.ptr())) return py::reinterpret_borrow<py::dict>(object);
    return py::reinterpret_steal<py::dict>(
        callPythonWith(py::handle(reinterpret_cast<PyObject*>(&PyDict_Type)), object).release());
}

std::string typeNameOf(py::handle object) {
    return strOf(attrOf(py::type::handle_of(object), "__name__"));
}

bool equalOf(py::handle a, py::handle b) {
    // An object counts as equal to itself without __eq__ being asked, so a NaN compared with the
    // same object gives true.
    return throughGate([&] { return PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ); }) == 1;
}

void setItemOf(py::handle container, py::handle key, py::handle value) {
    throughGate([&] { return PyObject_SetItem(container.ptr(), key.ptr(), value.ptr()); });
}

py::object itemOf(py::handle container, py::handle key) {
    return throughGate([&] { return PyObject_GetItem(container.ptr(), key.ptr()); });
}

py::object itemOf(py::handle container, Py_ssize_t index) {
    // A negative index goes to the container as it is: -1 is a list's last item, but an ordinary
    // key in a dict.
    const auto key = py::reinterpret_steal<py::object>(PyLong_FromSsize_t(index));
    if (!key) throwPythonError();
    return itemOf(container, key);
}

bool containsOf(py::handle container, py::handle item) {
    return throughGate([&] { return PySequence_Contains(container.ptr(), item.ptr()); }) == 1;
}

bool dictHas(py::handle dict, py::handle key) {
    return throughGate([&] { return PyDict_Contains(dict.ptr(), key.ptr()); }) == 1;
}

py::object iterOf(py::handle object) {
    return throughGate([&] { return PyObject_GetIter(object.ptr()); });
}

py::object nextOf(py::handle iterator) {
    PyObject* next = intoPython([&] { return PyIter_Next(iterator.ptr()); });
    // Null means the end or an error, and only the error indicator tells them apart.
    if (!next && PyErr_Occurred()) throwPythonError();
    return py::reinterpret_steal<py::object>(next);
}

void letGo(py::object&& object) {
    // Released before the gate, so this frame owns nothing while __del__ runs. Null is accepted.
    PyObject* held = object.release().ptr();
    intoPython([held] { Py_XDECREF(held); });
}

void betweenSteps(Py_ssize_t step) {
    // Counting from 0, steps 1023 and 2047 pass and step 0 does not.
    if (step % 1024 != 1023) return;
    { const GilReleased others_turn; }
    // Runs once the GIL is held again, as the check needs it. A handler's exception ends the
    // caller's walk here.
    throughGate([] { return PyErr_CheckSignals(); });
}

}  // namespace orv::binding
