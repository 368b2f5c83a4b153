#include <mutex>

#include "ret_type_caster.hpp"
#include "service_binding.hpp"
#include "value_caster.hpp"

namespace orv::binding::service {

namespace {

// The driver's attribute `name`, or an empty object when the driver has none.
py::object driverOperation(const py::object& driver, const std::string& name) {
    try {
        return driver.attr(name.c_str());
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_AttributeError)) return py::object();
        throw;
    }
}

// The core checks the call; the binding finds the attribute and passes the caller's own
// objects on unconverted, minus the serial number.
py::object callDriver(const CoreService& svc, const std::string& name, const py::args& args,
                      const py::kwargs& kwargs) {
    py::dict kw = kwargs;
    std::optional<Value> keyword_sn, first;
    if (kw.contains("sn")) {
        kw = py::dict(kwargs);  // the caller's own dict stays as it was
        keyword_sn = fromPython(kw.attr("pop")("sn"));
    }
    const Py_ssize_t count = PyTuple_GET_SIZE(args.ptr());
    if (count > 0) first = fromPython(args[0]);
    Value sn = CoreService::callSerialNumber(keyword_sn ? &*keyword_sn : nullptr,
                                             first ? &*first : nullptr);
    DispatchTarget target = svc.dispatchTarget(name, sn);
    if (target.refusal) return py::cast(*target.refusal);
    py::object operation = driverOperation(py::cast(target.device), name);
    if (!operation) return py::cast(svc.operationMissing(name));
    auto rest =
        py::reinterpret_steal<py::tuple>(PyTuple_GetSlice(args.ptr(), count > 0 ? 1 : 0, count));
    // One operation at a time per instrument. The lock is waited for without the GIL: the
    // thread running the current operation may need it to finish.
    std::unique_lock one_at_a_time(target.device->operationLock(), std::defer_lock);
    {
        py::gil_scoped_release release;
        one_at_a_time.lock();
    }
    PyObject* result = PyObject_Call(operation.ptr(), rest.ptr(), kw.empty() ? nullptr : kw.ptr());
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

py::object dispatch(const py::object& self, const std::string& name, const py::args& args,
                    const py::kwargs& kwargs) {
    const CoreService& svc = self.cast<const CoreService&>();
    svc.logDispatch(
        name, [&] { return std::string(py::str(args)); },
        [&] { return std::string(py::str(kwargs)); });
    try {
        return callDriver(svc, name, args, kwargs);
    } catch (const std::exception&) {
        return py::cast(svc.dispatchFailed(name));
    }
}

}  // namespace

// What `service.<name>` hands out: calling it dispatches to the driver. A small object is
// made per lookup rather than a function, which costs more to build than the call it serves.
struct DriverCall {
    py::object service;
    std::string name;
};

void bindDispatch(py::class_<CoreService, std::shared_ptr<CoreService>>& cls) {
    py::class_<DriverCall>(cls, "_DriverCall")
        .def("__call__", [](const DriverCall& c, const py::args& args, const py::kwargs& kwargs) {
            return dispatch(c.service, c.name, args, kwargs);
        });
    cls.def(
        "__getattr__",
        [](const py::object& self, std::string func_name) {
            return DriverCall{self, std::move(func_name)};
        },
        py::arg("func_name"));
}

}  // namespace orv::binding::service
