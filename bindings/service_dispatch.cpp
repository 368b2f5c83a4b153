#include <optional>

#include "log_route.hpp"
#include "orv/pysem/pytext.hpp"
#include "ret_type_caster.hpp"
#include "service_binding.hpp"
#include "value_caster.hpp"

namespace orv::binding::service {

namespace {

// The call's arguments for its debug line, when Python's str() of each is the core's repr of
// its value (a str of ASCII text, an int, a float, a bool, None): the core then makes the
// texts, in a fraction of the time Python's str() holds the GIL for.
struct PlainArguments {
    Value args;
    Value kwargs;
};

std::optional<Value> plainArgument(py::handle v) {
    PyObject* o = v.ptr();
    const bool plain = o == Py_None || PyBool_Check(o) || PyLong_CheckExact(o) ||
                       PyFloat_CheckExact(o) || (PyUnicode_CheckExact(o) && PyUnicode_IS_ASCII(o));
    if (!plain) return std::nullopt;
    return fromPython(v);
}

std::optional<PlainArguments> plainArguments(const py::args& args, const py::kwargs& kwargs) {
    ValueList items;
    for (py::handle a : args) {
        std::optional<Value> v = plainArgument(a);
        if (!v) return std::nullopt;
        items.push_back(std::move(*v));
    }
    Dict named;
    for (auto [key, a] : kwargs) {
        std::optional<Value> k = plainArgument(key), v = plainArgument(a);
        if (!k || !v) return std::nullopt;
        named.set(std::move(*k), std::move(*v));
    }
    return PlainArguments{Value::tuple(std::move(items)), Value(std::move(named))};
}

// The driver's attribute `word`, or an empty object when the driver has none.
py::object driverOperation(const py::object& driver, const py::str& word) {
    try {
        return driver.attr(word);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_AttributeError)) return py::object();
        throw;
    }
}

Value serialNumber(const py::args& args, const py::kwargs& kwargs) {
    std::optional<Value> keyword_sn, first;
    if (kwargs.contains("sn")) keyword_sn = fromPython(kwargs["sn"]);
    if (PyTuple_GET_SIZE(args.ptr()) > 0) first = fromPython(args[0]);
    return CoreService::callSerialNumber(keyword_sn ? &*keyword_sn : nullptr,
                                         first ? &*first : nullptr);
}

// Calls the driver's attribute `word` with the caller's own objects, minus the serial
// number, and keeps what it returned; false when the driver has no such attribute.
bool callDriver(const std::shared_ptr<Device>& device, const py::str& word, const py::args& args,
                const py::kwargs& kwargs, py::object& result) {
    py::object operation = driverOperation(py::cast(device), word);
    if (!operation) return false;
    py::dict kw = kwargs;
    if (kw.contains("sn")) {
        kw = py::dict(kwargs);  // the caller's own dict stays as it was
        if (PyDict_DelItemString(kw.ptr(), "sn") != 0) throw py::error_already_set();
    }
    const Py_ssize_t count = PyTuple_GET_SIZE(args.ptr());
    auto rest =
        py::reinterpret_steal<py::tuple>(PyTuple_GetSlice(args.ptr(), count > 0 ? 1 : 0, count));
    PyObject* out = PyObject_Call(operation.ptr(), rest.ptr(), kw.empty() ? nullptr : kw.ptr());
    if (!out) throw py::error_already_set();
    result = py::reinterpret_steal<py::object>(out);
    return true;
}

// The GIL let go for the core's checks and its wait for the driver's operation lock, and
// taken back once, to run the operation: from there it is kept until the call returns (the
// core only lets the lock go and answers), one hand-over fewer for threads driving instruments
// side by side to queue on.
class ReleasedUntilRun {
public:
    ReleasedUntilRun() : saved_(PyEval_SaveThread()) {}
    ~ReleasedUntilRun() { retake(); }
    ReleasedUntilRun(const ReleasedUntilRun&) = delete;
    ReleasedUntilRun& operator=(const ReleasedUntilRun&) = delete;

    void retake() {
        if (!saved_) return;
        PyEval_RestoreThread(saved_);
        saved_ = nullptr;
    }

private:
    PyThreadState* saved_;
};

// The core runs the call (its checks, the driver's operation lock, its failure result). When
// nothing it needs is held elsewhere, as when each thread drives an instrument of its own, it
// runs with the GIL kept until the operation lets it go: every hand-over of the GIL is one
// more place where threads side by side queue behind each other. Otherwise the core is
// entered without the GIL, since it waits for a lock, and the GIL is taken back once, to run
// the operation.
py::object dispatch(const py::object& self, const std::string& name, const py::str& word,
                    const py::args& args, const py::kwargs& kwargs) {
    const CoreService& svc = self.cast<const CoreService&>();
    LogRouteScope records_of_this_call;
    if (const std::optional<PlainArguments> plain =
            svc.logger().enabled(log::DEBUG) ? plainArguments(args, kwargs) : std::nullopt) {
        svc.logDispatch(
            name, [&] { return pysem::repr(plain->args); },
            [&] { return pysem::repr(plain->kwargs); });
    } else {
        svc.logDispatch(
            name, [&] { return std::string(py::str(args)); },
            [&] { return std::string(py::str(kwargs)); });
    }
    // A failure to read the serial number is the core's to report, where it asks for it.
    std::exception_ptr unreadable;
    Value sn;
    try {
        sn = serialNumber(args, kwargs);
    } catch (...) {
        unreadable = std::current_exception();
    }
    const auto serial = [&] {
        if (unreadable) std::rethrow_exception(unreadable);
        return sn;
    };
    py::object result;
    const auto run = [&](const std::shared_ptr<Device>& device) {
        return callDriver(device, word, args, kwargs, result);
    };
    std::optional<RetType> answer;
    if (CoreService::ImmediateDispatch now = svc.dispatchWithoutWaiting(name, {serial, run});
        now.ran) {
        answer = std::move(now.answer);
    } else {
        ReleasedUntilRun released;
        answer = svc.dispatch(name, {serial, [&](const std::shared_ptr<Device>& device) {
                                         released.retake();
                                         return run(device);
                                     }});
    }
    return answer ? py::cast(*answer) : result;
}

}  // namespace

// What `service.<name>` hands out: calling it dispatches to the driver. A small object is
// made per lookup rather than a function, which costs more to build than the call it serves.
struct DriverCall {
    py::object service;
    std::string name;
    py::str word;  // the name as the caller's lookup gave it: the driver's lookup needs no new one
};

namespace {

#if PY_VERSION_HEX < 0x030C0000
// The facade class's own __getattr__ (the class holds it).
PyObject*& facadeGetattr() {
    static PyObject* getattr = nullptr;
    return getattr;
}

// What the facade's __getattr__ returns for `name`, made without a call through it; null
// with no error set when the name is not UTF-8 text, which the call itself then refuses.
PyObject* newDriverCall(PyObject* self, PyObject* name) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name, &size);
    if (!text) {
        PyErr_Clear();
        return nullptr;
    }
    try {
        // A str of a subclass of its own is looked up on the driver as the plain text.
        py::str word = PyUnicode_CheckExact(name) ? py::reinterpret_borrow<py::str>(name)
                                                  : py::str(text, static_cast<std::size_t>(size));
        DriverCall call{py::reinterpret_borrow<py::object>(self),
                        std::string(text, static_cast<std::size_t>(size)), std::move(word)};
        return py::cast(std::move(call)).release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

// Before 3.12 the interpreter's lookup for a class with __getattr__ builds and discards an
// AttributeError for every name found only through __getattr__, which is every driver
// operation called on the facade. The same lookup without that error, then __getattr__.
PyObject* lookupThenGetattr(PyObject* self, PyObject* name) {
    PyObject* found = _PyObject_GenericGetAttrWithDict(self, name, nullptr, 1);
    if (found || PyErr_Occurred()) return found;
    static PyObject* const getattr_name = PyUnicode_InternFromString("__getattr__");
    py::object getattr = py::reinterpret_borrow<py::object>(
        _PyType_Lookup(Py_TYPE(self), getattr_name));  // the class may have lost it since
    if (!getattr) return PyObject_GenericGetAttr(self, name);
    if (getattr.ptr() == facadeGetattr()) {
        if (PyObject* call = newDriverCall(self, name); call || PyErr_Occurred()) return call;
    }
    if (descrgetfunc bind = Py_TYPE(getattr.ptr())->tp_descr_get) {
        getattr = py::reinterpret_steal<py::object>(
            bind(getattr.ptr(), self, reinterpret_cast<PyObject*>(Py_TYPE(self))));
        if (!getattr) return nullptr;
    }
    return PyObject_CallOneArg(getattr.ptr(), name);
}
#endif

}  // namespace

void bindDispatch(py::class_<CoreService, std::shared_ptr<CoreService>>& cls) {
    py::class_<DriverCall>(cls, "_DriverCall")
        .def("__call__", [](const DriverCall& c, const py::args& args, const py::kwargs& kwargs) {
            return dispatch(c.service, c.name, c.word, args, kwargs);
        });
    cls.def(
        "__getattr__",
        [](const py::object& self, std::string func_name) {
            py::str word(func_name);
            return DriverCall{self, std::move(func_name), std::move(word)};
        },
        py::arg("func_name"));
#if PY_VERSION_HEX < 0x030C0000
    // Set after __getattr__ is defined: defining it installs the interpreter's own hook.
    facadeGetattr() =
        PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, "__getattr__");
    reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_getattro = lookupThenGetattr;
    PyType_Modified(reinterpret_cast<PyTypeObject*>(cls.ptr()));
#endif
}

}  // namespace orv::binding::service
