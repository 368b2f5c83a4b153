#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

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

// Whether an own part ownState wrote holds nothing: no field, no slot with a value.
bool holdsNothing(const py::handle& own);

struct OwnState {
    py::dict fields;
    py::dict slots;
};

// Reads either form ownState writes; nothing for any other.
std::optional<OwnState> readOwnState(const py::handle& state);

// How a class's state is checked before it is restored: the Python type its core part has,
// and the refusals of a state of another form and of slots its class does not have.
// A class whose earlier builds saved the core part alone reads that form too, as the core part
// of an instance with nothing of its own.
struct StateForm {
    py::handle coreType;
    std::string wrongForm;     // TypeError
    std::string unknownSlots;  // ValueError
    bool coreAloneRead = false;
};

// Wraps the class's __setstate__ (py::pickle's, which takes the pair (core part, fields))
// so that it takes a state (core part, the instance's own part in either form ownState
// writes), checked whole before anything is restored, and fills the slots once the object
// is restored.
void restoreSlotsWithState(const py::object& cls, StateForm form);

}  // namespace orv::binding
