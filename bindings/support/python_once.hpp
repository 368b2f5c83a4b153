#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace orv::binding {

// A process-wide object of Python objects the binding makes on its first use and keeps for
// the process (leaked: Python owns them at exit), in a slot only read and written with the
// GIL held. No guard of the compiler's stands around the making: it may run Python code (an
// import, a def, the host's import hook or trace function), which may let the GIL go; a
// second thread then waiting at the guard with the GIL would wait for good, and a child
// forked meanwhile would find the guard taken. A thread that finds the slot empty makes one;
// where another thread filled it meanwhile, that one is kept and this one dropped.
//     static constinit py::object* slot = nullptr;
//     madeOnce(slot, [] { return attrOf(importModule("sys"), "getsizeof"); })
template <class T, class Make>
T& madeOnce(T*& slot, Make make) {
    if (slot) return *slot;
    auto* made = new T(make());
    if (slot)
        delete made;
    else
        slot = made;
    return *slot;
}

}  // namespace orv::binding
