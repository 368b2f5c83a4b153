#include "logging/logging_originals.hpp"

#include <array>
#include <string>
#include <vector>

#include "host_calls/python_call.hpp"
#include "logging/route_basis.hpp"

namespace orv::binding {

namespace {

// One class of a chain, with every name its own chain answers (object's left out) and what
// it answered at import; `changedMark()` where that was a function from outside logging's
// source.
struct Link {
    py::object cls;
    py::dict answers;
};

struct Original {
    // The class and each of its bases: a change to a base's method that the class overrides
    // counts too (RotatingFileHandler.shouldRollover patched, under LogFileHandler's own), as a
    // user who patched it expects it to run.
    std::vector<Link> chain;
    // The class's version when its chain last answered as at import; 0: look again. A change
    // to any base changes the class's version too.
    unsigned int verified = 0;
};

constexpr std::size_t kClasses = 5;

std::array<Original, kClasses>& originals() {
    static auto* all = new std::array<Original, kClasses>();  // leaked: Python owns them at exit
    return *all;
}

Original& originalOf(LoggingClass cls) { return originals()[static_cast<std::size_t>(cls)]; }

// Stands where the class held something other than logging's own: no lookup ever answers it.
py::handle changedMark() {
    static auto* mark = new py::object(py::reinterpret_steal<py::object>(
        PyBaseObject_Type.tp_alloc(&PyBaseObject_Type, 0)));  // leaked, as the classes
    return *mark;
}

std::string folderOf(const py::handle path) {
    return strOf(callPythonWith(attrOf(importModule("os.path"), "dirname"), path));
}

// A plain Python function on one of logging's classes comes from logging's own source unless
// a user put it there; anything else (a value, a descriptor, the library's own methods) is
// judged where it is read.
bool fromLogging(py::handle value, const std::string& loggingFolder) {
    if (!PyFunction_Check(value.ptr())) return true;
    py::object code = py::reinterpret_borrow<py::object>(PyFunction_GET_CODE(value.ptr()));
    return folderOf(attrOf(code, "co_filename")) == loggingFolder;
}

Link noteLink(py::handle cls, const std::string& loggingFolder) {
    Link link{py::reinterpret_borrow<py::object>(cls), py::dict()};
    // In the chain's order: the first class to hold a name answers it, as attribute lookup
    // finds it.
    for (py::handle base : tupleOf(attrOf(cls, "__mro__"))) {
        if (base.ptr() == reinterpret_cast<PyObject*>(&PyBaseObject_Type)) continue;
        const py::dict own = dictOf(attrOf(base, "__dict__"));  // a copy of the mapping proxy
        for (auto [name, value] : own) {
            if (dictHas(link.answers, name)) continue;
            setItemOf(link.answers, name,
                      fromLogging(value, loggingFolder) ? value : changedMark());
        }
    }
    return link;
}

Original noteChain(py::handle cls, const std::string& loggingFolder) {
    Original original;
    for (py::handle base : tupleOf(attrOf(cls, "__mro__"))) {
        if (base.ptr() == reinterpret_cast<PyObject*>(&PyBaseObject_Type)) continue;
        original.chain.push_back(noteLink(base, loggingFolder));
    }
    return original;
}

bool chainAsAtImport(Original& original) {
    auto* type = reinterpret_cast<PyTypeObject*>(original.chain.front().cls.ptr());
    if (original.verified != 0 && type->tp_version_tag == original.verified) return true;
    for (const Link& link : original.chain) {
        auto* cls = reinterpret_cast<PyTypeObject*>(link.cls.ptr());
        for (auto [name, value] : link.answers) {
            if (_PyType_Lookup(cls, name.ptr()) != value.ptr()) return false;
        }
    }
    // The lookups gave the class a version where it had none: 0 still means "look again".
    original.verified = type->tp_version_tag;
    return true;
}

// Only str names are attributes; no other key is looked up (its hash or comparison could run
// Python code).
bool ownDictReplacesNothing(const Link& link, PyObject* object) {
    PyObject* dict = ownDictOf(object);
    if (!dict) return true;
    Py_ssize_t pos = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &name, &value)) {
        if (!PyUnicode_CheckExact(name)) continue;
        PyObject* answer = PyDict_GetItemWithError(link.answers.ptr(), name);
        if (!answer) {
            if (PyErr_Occurred()) throwPythonError();
            continue;
        }
        // A method (or any descriptor) in the instance's dict is a replacement whatever it is.
        if (value != answer || Py_TYPE(answer)->tp_descr_get) return false;
    }
    return true;
}

}  // namespace

void noteLoggingOriginals(py::handle fileHandlerClass) {
    const py::object logging = importModule("logging");
    const std::string folder = folderOf(attrOf(logging, "__file__"));
    const std::array<py::object, kClasses> classes = {
        attrOf(logging, "Logger"), attrOf(logging, "LogRecord"),
        py::reinterpret_borrow<py::object>(fileHandlerClass), attrOf(logging, "Formatter"),
        attrOf(logging, "PercentStyle")};
    for (std::size_t i = 0; i < kClasses; ++i) originals()[i] = noteChain(classes[i], folder);
}

bool untouched(LoggingClass cls, py::handle object) {
    Original& original = originalOf(cls);
    const Link& own = original.chain.front();
    return Py_TYPE(object.ptr()) == reinterpret_cast<PyTypeObject*>(own.cls.ptr()) &&
           chainAsAtImport(original) && ownDictReplacesNothing(own, object.ptr());
}

bool classUntouched(LoggingClass cls) { return chainAsAtImport(originalOf(cls)); }

py::handle loggingClass(LoggingClass cls) { return originalOf(cls).chain.front().cls; }

}  // namespace orv::binding
