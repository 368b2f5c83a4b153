#include "host_calls/python_call.hpp"
#include "orv/base/working_dirs.hpp"
#include "register.hpp"
#include "support/python_once.hpp"
#include "values/recursion_limit.hpp"
#include "values/truthy.hpp"

namespace orv::binding {

namespace {

struct UtilsClass {};  // never instantiated: all state lives on the class

// The Path objects handed out, rebuilt only when the core's directories change, so the
// getters return the stored objects themselves.
struct PathCache {
    std::uint64_t generation = ~0ULL;
    py::object root, files, log;
};

PathCache& paths() {
    static auto* cache = new PathCache();  // borrowed by the class for the process lifetime
    std::uint64_t now = working_dirs::generation();
    if (cache->generation != now) {
        const py::object path = attrOf(importModule("pathlib"), "Path");
        working_dirs::Dirs d = working_dirs::current();
        cache->root = callPythonWith(path, d.root.string());
        cache->files = callPythonWith(path, d.files.string());
        cache->log = callPythonWith(path, d.log.string());
        cache->generation = now;
    }
    return *cache;
}

// A name stored from Python that is not text (the slot takes anything); the core slot
// keeps text names, which C++ drivers set too.
py::object& foreignName() {
    static auto* name = new py::object();
    return *name;
}

py::object funcName() {
    if (foreignName()) return foreignName();
    return textToPython(trace_name::get());
}

void setFuncName(const py::object& name) {
    if (py::isinstance<py::str>(name)) {
        foreignName() = py::object();
        trace_name::setCopied(name.cast<std::string>());
    } else {
        foreignName() = name;
    }
}

py::object getFuncName(const py::object& cls) {
    py::object name = funcName();
    if (truthy(attrOf(cls, "fromLib")) && lengthOf(name) > 0) return name;
    // The innermost Python frame is the application code that called into the library;
    // the name reported is that of its caller.
    PyFrameObject* frame = PyEval_GetFrame();
    py::object current =
        frame ? py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(frame)) : py::none();
    return attrOf(attrOf(attrOf(current, "f_back"), "f_code"), "co_name");
}

void checkPresent(const py::object& value, const char* name) {
    if (value.is_none() || equalOf(value, py::str(""))) {
        throw py::value_error(std::string("Parameter '") + name +
                              "' is required and cannot be None or empty");
    }
}

std::string absolute(const py::object& value) {
    const py::object path = attrOf(importModule("pathlib"), "Path");
    return strOf(methodOf(callPythonWith(path, value), "absolute")());
}

// All checks come first, in argument order; the three paths are then replaced together, so
// a failure never leaves them mixed.
void initRoot(const py::object& path, const py::object& files_dir, const py::object& log_dir) {
    checkPresent(path, "path");
    checkPresent(files_dir, "files_dir");
    checkPresent(log_dir, "log_dir");
    working_dirs::init(absolute(path), absolute(files_dir), absolute(log_dir));
}

// The sizes of what `iterable` gives, each walked as deepSize walks it.
template <class SizeOf>
std::int64_t sizesOf(const py::object& iterable, SizeOf sizeOf) {
    const py::object walk = iterOf(iterable);
    std::int64_t size = 0;
    for (Py_ssize_t i = 0;; ++i) {
        const py::object item = nextOf(walk);
        if (!item) return size;
        size += sizeOf(item);
        betweenSteps(i);
    }
}

// As deep as a recursive Python function may go under the limit in force, and as a Python
// loop over the items (a subclass's own __iter__ included) open to Ctrl-C.
std::int64_t deepSize(const py::handle& obj) {
    const NestedLevel level(" in _get_deep_size");
    static constinit py::object* getsizeof = nullptr;
    std::int64_t size = int64Of(callPythonWith(
        madeOnce(getsizeof, [] { return attrOf(importModule("sys"), "getsizeof"); }), obj));
    if (PyDict_Check(obj.ptr())) {
        // Through the dict's own items view, as a Python walk takes the pairs: each pair is held
        // while its sizes are asked for (a __sizeof__ may change the dict), and a change of size
        // ends the walk with Python's RuntimeError.
        static auto* items =
            new py::object(attrOf(reinterpret_cast<PyObject*>(&PyDict_Type), "items"));
        size += sizesOf(callPythonWith(*items, obj), [](const py::object& pair) {
            return deepSize(PyTuple_GET_ITEM(pair.ptr(), 0)) +
                   deepSize(PyTuple_GET_ITEM(pair.ptr(), 1));
        });
    } else if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr()) || PyAnySet_Check(obj.ptr())) {
        size += sizesOf(py::reinterpret_borrow<py::object>(obj),
                        [](const py::object& item) { return deepSize(item); });
    }
    return size;
}

}  // namespace

void registerUtils(py::module_& m) {
    py::class_<UtilsClass> cls(m, "_Utils");
    cls.attr("__module__") = "orvcore.QEXUtils";
    cls.attr("fromLib") = true;  // always the compiled library
    cls.attr("_Utils__file") = py::module_::import("pathlib").attr("Path")(m.attr("__file__"));
    cls.def_property_static(
        "funcName", [](py::object) { return funcName(); },
        [](py::object, const py::object& name) { setFuncName(name); });
    cls.def_property_readonly_static("root", [](py::object) { return paths().root; });
    cls.def_property_readonly_static("files_dir", [](py::object) { return paths().files; });
    cls.def_property_readonly_static("log_dir", [](py::object) { return paths().log; });
    cls.def_static("_setFuncName", &setFuncName, py::arg("name"));
    cls.def_static(
        "_getFuncName", [cls]() { return getFuncName(cls); },
        "Only show 'module' if from .pyd/.so. so must call _setFuncName first");
    cls.def_static(
        "_get_deep_size", [](const py::object& obj) { return deepSize(obj); }, py::arg("obj"),
        "Calculate obj size in memory");
    cls.def_static("_initRoot", &initRoot, py::arg("path") = py::none(),
                   py::arg("files_dir") = py::none(), py::arg("log_dir") = py::none(),
                   "Raises ValueError If any required parameter is None or empty");
    cls.def_static("_get_root", [] { return paths().root; });
    cls.def_static(
        "_get_files_dir", [] { return paths().files; }, "Get files directory path");
    cls.def_static(
        "_get_log_dir", [] { return paths().log; }, "Get log directory path");
}

}  // namespace orv::binding
