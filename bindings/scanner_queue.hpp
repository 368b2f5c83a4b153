#pragma once

#include <pybind11/pybind11.h>

#include "orv/base/ret_type.hpp"
#include "orv/discovery/scanner.hpp"

namespace py = pybind11;

// A scanner's `_recv_queue` is one Python list per scanner object: each scan refills that
// same list, and the scan's result carries it, as callers of a scanner expect.
namespace orv::binding::scanner_queue {

// Adds the `_recv_queue` attribute to a bound scanner class (which needs py::dynamic_attr).
void addAttribute(py::class_<DevScanner, std::shared_ptr<DevScanner>>& cls);

// Refills the object's list from the core scanner and turns the scan's result into the
// Python result, carrying the list itself where the core result carries the lines.
py::object result(const py::object& self, const DevScanner& scanner, const RetType& scanned);

}  // namespace orv::binding::scanner_queue
