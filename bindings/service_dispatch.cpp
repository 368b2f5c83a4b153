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
    py::list rest(args);
    py::dict kw(kwargs);
    std::optional<Value> keyword_sn, first;
    if (kw.contains("sn")) keyword_sn = fromPython(kw.attr("pop")("sn"));
    if (!rest.empty()) {
        first = fromPython(rest[0]);
        PySequence_DelItem(rest.ptr(), 0);
    }
    Value sn = CoreService::callSerialNumber(keyword_sn ? &*keyword_sn : nullptr,
                                             first ? &*first : nullptr);
    DispatchTarget target = svc.dispatchTarget(name, sn);
    if (target.refusal) return py::cast(*target.refusal);
    py::object operation = driverOperation(py::cast(target.device), name);
    if (!operation) return py::cast(svc.operationMissing(name));
    return operation(*rest, **kw);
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

void bindDispatch(py::class_<CoreService, std::shared_ptr<CoreService>>& cls) {
    cls.def(
        "__getattr__",
        [](const py::object& self, const std::string& func_name) {
            return py::cpp_function(
                [self, func_name](const py::args& args, const py::kwargs& kwargs) {
                    return dispatch(self, func_name, args, kwargs);
                },
                py::name("wrapper"));
        },
        py::arg("func_name"));
}

}  // namespace orv::binding::service
