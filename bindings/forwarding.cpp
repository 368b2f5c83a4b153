#include "forwarding.hpp"

#include <string>

#include "exact_str.hpp"
#include "method_decorator.hpp"
#include "orv/pysem/errors.hpp"

namespace orv::binding::forwarding {

namespace {

// A forwarding operation: bound to a driver like any method, it calls the operation of
// the manager the driver holds in `attrName` at that moment, with the same arguments.
struct ProxyMethod {
    std::string methodName;
    std::string attrName;
};

py::object callThrough(const ProxyMethod& proxy, const py::object& driver, const py::args& args,
                       const py::kwargs& kwargs) {
    py::object manager = driver.attr(proxy.attrName.c_str());
    return manager.attr(proxy.methodName.c_str())(*args, **kwargs);
}

py::object makeProxy(const py::object& srcClass, const py::object& method_name,
                     const py::object& attr_name) {
    const std::string methodName = strArgument(method_name, "method_name");
    const std::string attrName = strArgument(attr_name, "attr_name");
    py::object operation = srcClass.attr(methodName.c_str());  // AttributeError if absent
    py::object proxy = py::cast(ProxyMethod{methodName, attrName});
    proxy.attr("__name__") = operation.attr("__name__");
    proxy.attr("__qualname__") = py::getattr(operation, "__qualname__", operation.attr("__name__"));
    proxy.attr("__doc__") = operation.attr("__doc__");
    // A compiled operation names its parameters only in its text, which Python parses best.
    proxy.attr("__signature__") =
        py::module_::import("orvcore._signatures").attr("signature_of")(operation);
    return proxy;
}

}  // namespace

void bindProxyMethod(py::module_& module, const char* doc) {
    py::class_<ProxyMethod> cls(module, "_ProxyMethod", py::dynamic_attr());
    cls.def("__call__", &callThrough);
    bindAsMethod(cls);
    module.def("_proxy_method", &makeProxy, py::arg("src_class"), py::arg("method_name"),
               py::arg("attr_name"), doc);
}

void installForwarders(py::module_& module, py::object cls, const py::list& proxy_methods,
                       const py::object& guard) {
    py::object build = module.attr("_proxy_method");
    for (py::handle entry : proxy_methods) {
        py::tuple triple = entry.cast<py::tuple>();
        for (py::handle name : triple[2]) {
            py::object forwarder = guard(build(triple[1], name, triple[0]));
            py::setattr(cls, name, forwarder);
        }
    }
}

}  // namespace orv::binding::forwarding
