#pragma once

#include <pybind11/pybind11.h>

#include <functional>

#include "orv/base/ret_type.hpp"
#include "orv/discovery/scanner.hpp"

namespace py = pybind11;

// A scanner's `_recv_queue` is one Python list per scanner object: each scan refills that
// same list, and the scan's result carries it, as callers of a scanner expect.
namespace orv::binding::scanner_queue {

// Adds the `_recv_queue` attribute to the scanner interface (which needs py::dynamic_attr);
// every scanner class inherits it.
void addAttribute(py::handle interface);

// Runs a core scan of `self` without the GIL and refills the object's list from the core
// scanner, also when the scan raises (it emptied its lines first). Returns the Python
// result, carrying the list itself where the core result carries the lines.
py::object run(const py::object& self, const std::function<RetType(DevScanner&)>& scan);

}  // namespace orv::binding::scanner_queue
