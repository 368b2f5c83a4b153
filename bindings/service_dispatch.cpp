#include "orv/service/failure_log.hpp"
#include "ret_type_caster.hpp"
#include "service_binding.hpp"
#include "value_caster.hpp"

namespace orv::binding::service {

namespace {

py::object refuse(const CoreService& svc, RetCode code, const std::string& message) {
    svc.logger().error("{}", message);
    return py::cast(RetType(code, message));
}

// The driver's attribute `name`, or an empty object when the driver has none. Names with a
// leading underscore are the drivers' internals (raw sends, __init__, __setattr__) and are
// never served, so a host forwarding operation names cannot reach them.
py::object driverOperation(const py::object& driver, const std::string& name) {
    if (name.empty() || name[0] == '_') return py::object();
    try {
        return driver.attr(name.c_str());
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_AttributeError)) return py::object();
        throw;
    }
}

py::object callDriver(const py::object& self, const std::string& name, const py::args& args,
                      const py::kwargs& kwargs) {
    const CoreService& svc = self.cast<const CoreService&>();
    py::object sn = py::none();
    py::list rest;
    py::dict kw;
    if (!args.empty()) {
        rest = py::list(args);
        sn = rest[0];
        PySequence_DelItem(rest.ptr(), 0);
    }
    if (!kwargs.empty()) {
        kw = py::dict(kwargs);
        if (kw.contains("sn")) sn = kw.attr("pop")("sn");
    }
    if (!py::bool_(sn)) {
        return refuse(svc, RetCode::ERROR_GET_SN,
                      "Invalid parameter: parameters is empty, please input device sn or check "
                      "this function exists or not");
    }
    std::shared_ptr<Device> device = svc.findDevice(fromPython(sn));
    if (!device) {
        return refuse(svc, RetCode::ERROR_GET_SN,
                      "Can not find sn: " + py::str(sn).cast<std::string>());
    }
    py::object operation = driverOperation(py::cast(device), name);
    if (!operation) {
        return refuse(svc, RetCode::ERROR_METHOD_NOT_FOUND,
                      "Device not support func: '" + name + "'");
    }
    return operation(*rest, **kw);
}

py::object dispatch(const py::object& self, const std::string& name, const py::args& args,
                    const py::kwargs& kwargs) {
    const CoreService& svc = self.cast<const CoreService&>();
    svc.logger().debug("Calling func: '{}()' with {} and {}", name,
                       py::str(args).cast<std::string>(), py::str(kwargs).cast<std::string>());
    try {
        return callDriver(self, name, args, kwargs);
    } catch (const std::exception&) {
        std::string message = "Exception from calling: " + name;
        failure_log::logCurrent(svc.logger().name(), svc.loggerExtra(), message);
        return py::cast(RetType(RetCode::ERROR, message));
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
