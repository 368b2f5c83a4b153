#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "orv/update/fpga_link.hpp"

namespace py = pybind11;

namespace orv::binding {

// The link the FPGA tool uses for `connection`: a `_TCPConn` of exactly the bound class is
// used natively; any other object (a Python subclass included, whose overrides must run)
// through its methods called by name.
std::shared_ptr<update::FpgaLink> fpgaLinkFor(const py::object& connection);

}  // namespace orv::binding
