#pragma once

#include <pybind11/pybind11.h>

#include <functional>

#include "objects/native_part.hpp"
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

// Defines `scan()` for a scanner whose scan takes no arguments, run as above; another class's
// object as self is refused as a method of a class written in C refuses it.
template <class Class>
void defineScan(Class& cls, const char* doc) {
    cls.def(
        "scan",
        [owner = py::handle(cls)](const py::object& self) {
            requireInstanceOf(self, owner, "scan");
            return run(self, [](DevScanner& scanner) { return scanner.scan(); });
        },
        doc);
}

}  // namespace orv::binding::scanner_queue
