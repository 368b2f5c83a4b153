#include "tables/forwarding.hpp"

#include <string>

#include "host_calls/python_call.hpp"
#include "objects/method_decorator.hpp"
#include "orv/pysem/errors.hpp"
#include "values/exact_str.hpp"

namespace orv::binding::forwarding {

namespace {

// A forwarding operation: bound to a driver like any method, it calls the operation of
// the manager the driver holds in `attrName` at that moment, with the same arguments. The
// names are looked up as Python strs: a C string would refuse a lone surrogate's 3-byte form.
struct ProxyMethod {
    std::string methodName;
    std::string attrName;
};

py::object callThrough(const ProxyMethod& proxy, const py::object& driver, const py::args& args,
                       const py::kwargs& kwargs) {
    const py::object manager = attrOf(driver, textToPython(proxy.attrName));
    return callPython(attrOf(manager, textToPython(proxy.methodName)), args, kwargs);
}

py::object makeProxy(const py::object& srcClass, const py::object& method_name,
                     const py::object& attr_name) {
    const std::string methodName = strArgument(method_name, "method_name");
    const std::string attrName = strArgument(attr_name, "attr_name");
    const py::object operation =
        attrOf(srcClass, textToPython(methodName));  // AttributeError if absent
    const py::object proxy = py::cast(ProxyMethod{methodName, attrName});
    const py::object name = attrOf(operation, "__name__");
    setAttrOf(proxy, "__name__", name);
    setAttrOf(proxy, "__qualname__",
              hasAttrOf(operation, "__qualname__") ? attrOf(operation, "__qualname__") : name);
    setAttrOf(proxy, "__doc__", attrOf(operation, "__doc__"));
    // A compiled operation names its parameters only in its text, which Python parses best.
    const py::object signatureOf = attrOf(importModule("orvcore._signatures"), "signature_of");
    setAttrOf(proxy, "__signature__", callPythonWith(signatureOf, operation));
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
    const py::object build = attrOf(module, "_proxy_method");
    for (py::handle entry : proxy_methods) {
        const py::tuple triple = tupleOf(entry);
        for (py::handle name : listOf(triple[2])) {
            const py::object forwarder =
                callPythonWith(guard, callPythonWith(build, triple[1], name, triple[0]));
            setAttrOf(cls, name, forwarder);
        }
    }
}

}  // namespace orv::binding::forwarding
