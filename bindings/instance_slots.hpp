#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

// A Python instance's slots, kept across pickling and copying as the interpreter keeps them
// for any object: by the names copyreg lists over the class chain (private names mangled,
// __dict__ and __weakref__ left out), and only the slots that hold a value.
namespace orv::binding {

// The names of the slots the instance's class chain declares.
py::list slotNames(const py::handle& self);

// The slots that hold a value, by name. Read without the class's __getattr__: on the facade
// that answers a driver call for any name, an empty slot's included.
py::dict filledSlots(const py::handle& self);

// Gives the instance the slot values in `slots` and empties every other slot it has, so
// that a slot empty when the state was taken is empty again.
void replaceSlots(const py::handle& self, const py::dict& slots);

}  // namespace orv::binding
