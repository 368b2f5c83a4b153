#include "host_calls/python_error.hpp"

#include <optional>
#include <utility>

#include "host_calls/python_call.hpp"
#include "support/gil.hpp"
#include "support/python_lifetime.hpp"
#include "values/py_text.hpp"

namespace orv::binding {

namespace {

// What a traceback prints for an error whose str() raised.
constexpr const char* kTextFailed = "<exception str() failed>";

struct Fetched {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* trace = nullptr;
};

// The error set, normalised (which may make an instance of its class: Python code). Nothing
// set is the interpreter's SystemError, as it reports a failure that set none.
Fetched fetchNormalised() {
    if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "error return without exception set");
    }
    Fetched out;
    PyErr_Fetch(&out.type, &out.value, &out.trace);
    intoPython([&out] { PyErr_NormalizeException(&out.type, &out.value, &out.trace); });
    if (!out.value) out.value = Py_NewRef(Py_None);
    if (out.trace && PyExceptionInstance_Check(out.value)) {
        PyException_SetTraceback(out.value, out.trace);
    }
    return out;
}

std::string textOrFallback(PyObject* str, const char* fallback) {
    if (!str) return fallback;
    auto held = py::reinterpret_steal<py::object>(str);
    std::string text;
    try {
        text = textFromPython(held);
    } catch (const PythonError&) {
        text = fallback;  // no memory left for the copy
    }
    letGo(std::move(held));  // a str subclass's __del__ may run
    return text;
}

// The class as a traceback names it: its qualified name, after its module's name but for
// builtins and __main__. Reading __module__ may run Python code (a metaclass's): what that
// raises is left set, and the module named "<unknown>".
std::string classNameOf(PyObject* type) {
    auto* cls = reinterpret_cast<PyTypeObject*>(type);
    std::string name = textOrFallback(PyType_GetQualName(cls), cls->tp_name);
    if (PyErr_Occurred()) return name;  // no memory for the name
    PyObject* module = intoPython([type] { return PyObject_GetAttrString(type, "__module__"); });
    if (!module) return "<unknown>." + name;
    std::string prefix = "<unknown>";
    if (PyUnicode_Check(module)) prefix = textOrFallback(Py_NewRef(module), "<unknown>");
    letGo(py::reinterpret_steal<py::object>(module));
    if (prefix == "builtins" || prefix == "__main__") return name;
    return prefix + "." + name;
}

std::string textOf(PyObject* value) {
    return textOrFallback(intoPython([value] { return PyObject_Str(value); }), kTextFailed);
}

// Python code run to take an error's name or text raised an error of its own (set): a stop
// raised while a failure was taken is the error to pass on; anything else is dropped, as a
// traceback's printing drops it.
std::optional<PythonError> raisedWhileTaking(bool takingStop) {
    if (takingStop || PyErr_ExceptionMatches(PyExc_Exception)) {
        dropError();
        return std::nullopt;
    }
    return PythonError::fetch();  // a stop: what its own taking raises is dropped
}

}  // namespace

struct PythonError::Objects {
    explicit Objects(const Fetched& fetched)
        : type(fetched.type), value(fetched.value), trace(fetched.trace) {}
    // The last copy may go on any thread, with or without the GIL, or once the interpreter
    // is gone, when the objects are kept for good.
    ~Objects() {
        if (!Py_IsInitialized() || pythonFinalizing()) return;
        const GilHeld gil;
        intoPython([this] {
            Py_XDECREF(trace);
            Py_XDECREF(value);
            Py_XDECREF(type);
        });
    }
    Objects(const Objects&) = delete;
    Objects& operator=(const Objects&) = delete;

    PyObject* type;
    PyObject* value;
    PyObject* trace;
};

PythonError::PythonError(std::shared_ptr<const Objects> objects, bool stop, std::string typeName,
                         std::string text)
    : HostError(std::move(typeName), std::move(text)), objects_(std::move(objects)), stop_(stop) {}

PythonError PythonError::fetch() {
    auto objects = std::make_shared<const Objects>(fetchNormalised());
    const bool stop = PyErr_GivenExceptionMatches(objects->type, PyExc_Exception) == 0;
    std::string name = classNameOf(objects->type);
    if (PyErr_Occurred()) {
        if (std::optional<PythonError> passed = raisedWhileTaking(stop)) return *passed;
    }
    std::string text = textOf(objects->value);
    if (PyErr_Occurred()) {
        if (std::optional<PythonError> passed = raisedWhileTaking(stop)) return *passed;
    }
    return PythonError(std::move(objects), stop, std::move(name), std::move(text));
}

py::handle PythonError::type() const { return objects_->type; }
py::handle PythonError::value() const { return objects_->value; }
py::handle PythonError::trace() const {
    return objects_->trace ? py::handle(objects_->trace) : py::none();
}

bool PythonError::matches(PyObject* type) const {
    return PyErr_GivenExceptionMatches(objects_->type, type) != 0;
}

void PythonError::restore() const {
    PyErr_Restore(Py_NewRef(objects_->type), Py_NewRef(objects_->value),
                  Py_XNewRef(objects_->trace));
}

py::tuple PythonError::info() const { return py::make_tuple(type(), value(), trace()); }

py::tuple fetchErrorInfo() {
    const Fetched fetched = fetchNormalised();
    auto type = py::reinterpret_steal<py::object>(fetched.type);
    auto value = py::reinterpret_steal<py::object>(fetched.value);
    auto trace = fetched.trace ? py::reinterpret_steal<py::object>(fetched.trace) : py::none();
    return py::make_tuple(type, value, trace);
}

void dropError() {
    Fetched dropped;
    PyErr_Fetch(&dropped.type, &dropped.value, &dropped.trace);
    intoPython([&dropped] {
        Py_XDECREF(dropped.trace);
        Py_XDECREF(dropped.value);
        Py_XDECREF(dropped.type);
    });
}

void reportUnraisable(const PythonError& error, std::string_view where) {
    const py::object context = textToPython(where);
    Fetched pending;
    PyErr_Fetch(&pending.type, &pending.value, &pending.trace);
    error.restore();
    // The hook is Python code; it clears the error it reports.
    intoPython([&context] { PyErr_WriteUnraisable(context.ptr()); });
    PyErr_Restore(pending.type, pending.value, pending.trace);
}

}  // namespace orv::binding
