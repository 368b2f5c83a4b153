#include "forwarding.hpp"

#include <string>
#include <vector>

#include "method_decorator.hpp"
#include "orv/base/errors.hpp"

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

// The parameters of a compiled operation, read from the first line of its documentation
// ("name(self: T, a: object = None, ...) -> R"); defaults are literals.
std::vector<std::string> docParameters(const std::string& doc) {
    const std::size_t open = doc.find('(');
    const std::size_t close = doc.find(") -> ");
    if (open == std::string::npos || close == std::string::npos || close < open) {
        throw ValueError("no parameter list in the documentation");
    }
    std::vector<std::string> parts;
    std::string current;
    int depth = 0;
    for (std::size_t i = open + 1; i < close; ++i) {
        const char c = doc[i];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if (c == ',' && depth == 0) {
            parts.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

py::object parameterFrom(std::string text) {
    py::module_ inspect = py::module_::import("inspect");
    py::object kind = inspect.attr("Parameter").attr("POSITIONAL_OR_KEYWORD");
    text = py::str(text).attr("strip")().cast<std::string>();
    const std::size_t eq = text.find(" = ");
    std::string head = eq == std::string::npos ? text : text.substr(0, eq);
    const std::string name = head.substr(0, head.find(':'));
    if (eq == std::string::npos) return inspect.attr("Parameter")(name, kind);
    py::object value = py::module_::import("ast").attr("literal_eval")(text.substr(eq + 3));
    return inspect.attr("Parameter")(name, kind, py::arg("default") = value);
}

// The operation's own signature where the host can read it, else the documented one.
py::object signatureOf(const py::object& operation) {
    py::module_ inspect = py::module_::import("inspect");
    try {
        return inspect.attr("signature")(operation);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
    }
    const std::string doc = py::str(operation.attr("__doc__"));
    py::list params;
    for (const std::string& part : docParameters(doc.substr(0, doc.find('\n')))) {
        params.append(parameterFrom(part));
    }
    return inspect.attr("Signature")(params);
}

py::object makeProxy(const py::object& srcClass, const std::string& methodName,
                     const std::string& attrName) {
    py::object operation = srcClass.attr(methodName.c_str());  // AttributeError if absent
    py::object proxy = py::cast(ProxyMethod{methodName, attrName});
    proxy.attr("__name__") = operation.attr("__name__");
    proxy.attr("__qualname__") = py::getattr(operation, "__qualname__", operation.attr("__name__"));
    proxy.attr("__doc__") = operation.attr("__doc__");
    proxy.attr("__signature__") = signatureOf(operation);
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
