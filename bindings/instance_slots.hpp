#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace py = pybind11;

// A Python instance's slots, kept across pickling and copying as the interpreter keeps them
// for any object: by the names copyreg lists over the class chain (private names mangled,
// __dict__ and __weakref__ left out), and only the slots that hold a value.
namespace orv::binding {

// The names of the slots the instance's class chain declares.
py::list slotNames(const py::handle& self);

// The slots that hold a value, by name. Read without the class's __getattr__: on a class
// that answers for any name (the facade's driver calls, a driver's command entries), an
// empty slot's included.
py::dict filledSlots(const py::handle& self);

// Whether every name in `slots` is a slot of the instance's class chain.
bool slotsOfItsClass(const py::handle& self, const py::dict& slots);

// Gives the instance the slot values in `slots` and empties every other slot it has, so
// that a slot empty when the state was taken is empty again.
void replaceSlots(const py::handle& self, const py::dict& slots);

// The instance's own part of a state, as object.__getstate__ forms it: its fields alone
// while no slot holds a value, else the pair (fields, {slot: value}). States of classes
// without slots keep their form.
py::object ownState(const py::handle& self, const py::dict& fields);

struct OwnState {
    py::dict fields;
    py::dict slots;
};

// Reads either form ownState writes; nothing for any other.
std::optional<OwnState> readOwnState(const py::handle& state);

}  // namespace orv::binding
