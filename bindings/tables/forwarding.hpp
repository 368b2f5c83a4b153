#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

// Operations of a table manager offered as operations of the driver that holds it: the
// driver finds the manager in one of its fields at each call.
namespace orv::binding::forwarding {

// Registers the forwarder type and `_proxy_method(src_class, method_name, attr_name)` on
// `module`. The builder looks the operation up on the class first (AttributeError when it
// has none); the forwarder carries the operation's name, documentation and parameter list.
// `doc` is the builder's own text.
void bindProxyMethod(py::module_& module, const char* doc);

// Installs every operation of `proxy_methods` (a list of (field, manager class, names))
// on `cls`, each built by the module's `_proxy_method` and wrapped by `guard`.
void installForwarders(py::module_& module, py::object cls, const py::list& proxy_methods,
                       const py::object& guard);

}  // namespace orv::binding::forwarding
