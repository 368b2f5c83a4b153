#include <cxxabi.h>

#include <array>
#include <optional>
#include <vector>

#include "host_calls/python_call.hpp"
#include "host_calls/stop_bridge.hpp"
#include "logging/log_route.hpp"
#include "orv/pysem/pytext.hpp"
#include "service/direct_operation.hpp"
#include "service/driver_call.hpp"
#include "service/service_binding.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"
#include "values/value_caster.hpp"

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

std::optional<PlainArguments> plainArguments(const CallArguments& call) {
    ValueList items;
    for (Py_ssize_t i = 0; i < call.positional; ++i) {
        std::optional<Value> v = plainArgument(call.items[i]);
        if (!v) return std::nullopt;
        items.push_back(std::move(*v));
    }
    Dict named;
    for (Py_ssize_t i = 0; i < call.keywords(); ++i) {
        std::optional<Value> k = plainArgument(call.keyword(i)),
                             v = plainArgument(call.keywordValue(i));
        if (!k || !v) return std::nullopt;
        named.set(std::move(*k), std::move(*v));
    }
    return PlainArguments{Value::tuple(std::move(items)), Value(std::move(named))};
}

// The driver's attribute `word`, or an empty object when the driver has none.
py::object driverOperation(const py::object& driver, py::handle word) {
    try {
        return attrOf(driver, word);
    } catch (const PythonError& e) {
        if (e.matches(PyExc_AttributeError)) return py::object();
        throw;
    }
}

Value serialNumber(const CallArguments& call) {
    std::optional<Value> keyword_sn, first;
    if (const Py_ssize_t k = call.serialKeyword(); k >= 0) {
        keyword_sn = fromPython(call.keywordValue(k));
    }
    if (call.positional > 0) first = fromPython(call.items[0]);
    return CoreService::callSerialNumber(keyword_sn ? &*keyword_sn : nullptr,
                                         first ? &*first : nullptr);
}

// The arguments the driver's operation gets: the caller's, minus the serial number. A slot is
// kept free before them, where a bound method puts its object without copying them again.
class DriverArguments {
public:
    explicit DriverArguments(const CallArguments& call) {
        const Py_ssize_t sn_keyword = call.serialKeyword();
        const Py_ssize_t first = call.positional > 0 ? 1 : 0;
        const auto most = static_cast<std::size_t>(call.positional + call.keywords() + 1);
        if (most > small_.size()) large_.resize(most);
        stack_ = most > small_.size() ? large_.data() : small_.data();
        std::size_t size = 1;
        for (Py_ssize_t i = first; i < call.positional; ++i) stack_[size++] = call.items[i];
        positional_ = call.positional - first;
        for (Py_ssize_t i = 0; i < call.keywords(); ++i) {
            if (i != sn_keyword) stack_[size++] = call.keywordValue(i).ptr();
        }
        if (sn_keyword < 0) {
            kwnames_ = py::reinterpret_borrow<py::object>(call.kwnames);
        } else if (call.keywords() > 1) {
            py::tuple kept(call.keywords() - 1);
            std::size_t slot = 0;
            for (Py_ssize_t i = 0; i < call.keywords(); ++i) {
                if (i != sn_keyword) kept[slot++] = call.keyword(i);
            }
            kwnames_ = std::move(kept);
        }
    }
    DriverArguments(const DriverArguments&) = delete;  // the stack may point into itself
    DriverArguments& operator=(const DriverArguments&) = delete;

    // Runs `op` directly where this call of it bound to `driver` would (drivers::runDirectly).
    bool runDirectly(const drivers::RegisteredOperation& op, py::handle driver, Device& device,
                     py::object& result) const {
        const bool positional = !kwnames_ || PyTuple_GET_SIZE(kwnames_.ptr()) == 0;
        return positional && drivers::runDirectly(op, driver, device, stack_ + 1,
                                                  static_cast<std::size_t>(positional_), result);
    }

    py::object callOn(const py::object& operation) {
        return throughGate([&] {
            return PyObject_Vectorcall(
                operation.ptr(), stack_ + 1,
                static_cast<std::size_t>(positional_) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                kwnames_.ptr());
        });
    }

private:
    std::array<PyObject*, 8> small_{};
    std::vector<PyObject*> large_;
    PyObject** stack_ = nullptr;
    Py_ssize_t positional_ = 0;
    py::object kwnames_;  // null for none
};

// Calls the driver's attribute `word` with the caller's own objects, minus the serial
// number, and keeps what it returned; false when the driver has no such attribute.
bool callDriver(const std::shared_ptr<Device>& device, py::handle word, const CallArguments& call,
                py::object& result) {
    const py::object driver = py::cast(device);
    DriverArguments args(call);
    // A compiled operation the driver's class resolves the name to is not bound first.
    if (const drivers::RegisteredOperation* op = drivers::resolvedOperation(driver, word)) {
        if (!args.runDirectly(*op, driver, *device, result)) {
            result = args.callOn(drivers::boundTo(*op, driver));
        }
        return true;
    }
    py::object operation = driverOperation(driver, word);
    if (!operation) return false;
    const drivers::RegisteredOperation* op = drivers::boundOperation(operation, driver);
    if (!op || !args.runDirectly(*op, driver, *device, result)) result = args.callOn(operation);
    return true;
}

// The GIL let go for the core's checks and its wait for the device table, and
// taken back once, to run the operation: from there it is kept until the call returns (the
// core only answers), one hand-over fewer for threads driving instruments side by side to
// queue on.
class ReleasedUntilRun {
public:
    ReleasedUntilRun() : saved_(PyEval_SaveThread()) {}
    ~ReleasedUntilRun() { retake(); }
    ReleasedUntilRun(const ReleasedUntilRun&) = delete;
    ReleasedUntilRun& operator=(const ReleasedUntilRun&) = delete;

    void retake() {
        if (!saved_) return;
        retakeGil(saved_);
        saved_ = nullptr;
    }

private:
    PyThreadState* saved_;
};

}  // namespace

// The core runs the call (its checks, its failure result); the driver's attribute runs under
// no lock of the core, and a native operation takes the driver's operation lock itself. When
// the device table is free, as it is but for a moment of another thread's, it runs with the
// GIL kept until the operation lets it go: every hand-over of the GIL is one more place where
// threads side by side queue behind each other. Otherwise the core is entered without the
// GIL, since it waits for the table, and the GIL is taken back once, to run the operation.
py::object dispatch(py::handle service, py::handle word, const CallArguments& call) {
    const auto& svc = service.cast<const CoreService&>();
    const std::string name = textFromPython(word);
    LogRouteScope records_of_this_call;
    // Read once, by whichever text the line asks for first.
    std::optional<std::optional<PlainArguments>> plain;
    const auto plainForm = [&]() -> const std::optional<PlainArguments>& {
        if (!plain) plain.emplace(plainArguments(call));
        return *plain;
    };
    svc.logDispatch(
        name,
        [&] {
            const std::optional<PlainArguments>& form = plainForm();
            return form ? pysem::repr(form->args) : strOf(call.tuple());
        },
        [&] {
            const std::optional<PlainArguments>& form = plainForm();
            return form ? pysem::repr(form->kwargs) : strOf(call.dict());
        });
    // A failure to read the serial number is the core's to report, where it asks for it.
    std::exception_ptr unreadable;
    Value sn;
    try {
        sn = serialNumber(call);
    } catch (abi::__forced_unwind&) {
        parkForGood();  // ended by the interpreter's finalisation: nothing above may unwind
    } catch (...) {
        unreadable = std::current_exception();
    }
    const auto serial = [&] {
        if (unreadable) std::rethrow_exception(unreadable);
        return sn;
    };
    py::object result;
    const auto run = [&](const std::shared_ptr<Device>& device) {
        return callDriver(device, word, call, result);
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
    throwKeptStop();  // the call returns to Python here
    return answer ? py::cast(*answer) : result;
}

namespace {

#if PY_VERSION_HEX < 0x030C0000
// The facade class's own __getattr__ (the class holds it).
PyObject*& facadeGetattr() {
    static PyObject* getattr = nullptr;
    return getattr;
}

// Before 3.12 the interpreter's lookup for a class with __getattr__ builds and discards an
// AttributeError for every name found only through __getattr__, which is every driver
// operation called on the facade. The same lookup without that error, then __getattr__.
PyObject* lookupThenGetattr(PyObject* self, PyObject* name) {
    // A descriptor's __get__ is Python code.
    PyObject* found =
        intoPython([&] { return _PyObject_GenericGetAttrWithDict(self, name, nullptr, 1); });
    if (found || PyErr_Occurred()) return found;
    static PyObject* const getattr_name = PyUnicode_InternFromString("__getattr__");
    py::object getattr = py::reinterpret_borrow<py::object>(
        _PyType_Lookup(Py_TYPE(self), getattr_name));  // the class may have lost it since
    if (!getattr) return PyObject_GenericGetAttr(self, name);
    if (getattr.ptr() == facadeGetattr()) {
        if (PyObject* call = newDriverCall(self, name); call || PyErr_Occurred()) return call;
    }
    if (descrgetfunc bind = Py_TYPE(getattr.ptr())->tp_descr_get) {
        getattr = py::reinterpret_steal<py::object>(intoPython(
            [&] { return bind(getattr.ptr(), self, reinterpret_cast<PyObject*>(Py_TYPE(self))); }));
        if (!getattr) return nullptr;
    }
    return intoPython([&] { return PyObject_CallOneArg(getattr.ptr(), name); });
}
#endif

}  // namespace

void bindDispatch(py::class_<CoreService, std::shared_ptr<CoreService>>& cls) {
    bindDriverCallType(cls);
    cls.def(
        "__getattr__",
        [](const py::object& self, const py::object& func_name) {
            if (PyObject* call = newDriverCall(self.ptr(), func_name.ptr())) {
                return py::reinterpret_steal<py::object>(call);
            }
            if (PyErr_Occurred()) throwPythonError();
            // No operation can have such a name (not text, or a lone surrogate): Python's own
            // lookup answers it, with its TypeError or AttributeError.
            return throughGate(
                [&] { return PyObject_GenericGetAttr(self.ptr(), func_name.ptr()); });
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
