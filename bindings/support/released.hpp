#pragma once

#include <pybind11/pybind11.h>

#include <utility>

#include "support/gil.hpp"

namespace orv::binding {

// Runs a core call with the GIL released, for calls that block (link I/O, waits, files,
// downloads). Log records and Python callbacks take the GIL back themselves.
template <class F>
auto released(F&& call) {
    orv::binding::GilReleased nogil;
    return std::forward<F>(call)();
}

}  // namespace orv::binding
