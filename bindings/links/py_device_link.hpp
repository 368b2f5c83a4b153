#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "orv/service/device_link.hpp"
#include "values/value_caster.hpp"

namespace py = pybind11;

namespace orv::binding {

// A driver's connection from a Python object. One of the library's own links (an instance
// of its bound class itself, not of a Python subclass) is reached through the core
// (LocalLink): no Python call per command. Anything else goes through PyLink by method name.
// None gives no link.
std::shared_ptr<DeviceLink> deviceLinkFromPython(py::handle connection);
py::object deviceLinkToPython(const std::shared_ptr<DeviceLink>& link);

}  // namespace orv::binding
