/*
 * Carries the slot values of a Python instance through its pickled state. On the way out, ownState
 * joins the fields with what filledSlots reads. On the way in, the __setstate__ put in place by
 * restoreSlotsWithState checks the whole state first, gives the core part and the fields to the
 * wrapped method, and sets the slots last.
 */
#include "instance_slots.hpp"

#include <utility>

#include "orv/pysem/errors.hpp"
#include "python_call.hpp"

namespace orv::binding {

namespace {

bool missingAttribute(const py::error_already_set& e) { return e.matches(PyExc_AttributeError); }

// The core part and the instance's own part of a state, checked whole.
std::pair<py::object, OwnState> stateParts(const py::handle& self, const py::handle& state,
                                           const StateForm& form) {
    // Both refusals come before the instance is touched: a wrong shape or core type is a
    // TypeError, a well-formed state naming a slot the class lacks a ValueError.
    if (PyTuple_Check(state.ptr()) && py::len(state) == 2) {
        const auto pair = py::reinterpret_borrow<py::tuple>(state);
        std::optional<OwnState> own = readOwnState(pair[1]);
        if (own && py::isinstance(pair[0], form.coreType)) {
            if (!slotsOfItsClass(self, own->slots)) throw ValueError(form.unknownSlots);
            return {pair[0], *std::move(own)};
        }
    }
    throw TypeError(form.wrongForm);
}

}  // namespace

// copyreg's _slotnames and a class's own __getattribute__ are Python code: a pickling thread
// ended inside by the interpreter's exit must not unwind through the frames that pickle it.
py::list slotNames(const py::handle& self) {
    return callPythonWith(py::module_::import("copyreg").attr("_slotnames"),
                          py::type::handle_of(self))
        .cast<py::list>();
}

py::dict filledSlots(const py::handle& self) {
    // Called directly, __getattribute__ raises AttributeError for an empty slot; the fallback to
    // __getattr__ belongs to ordinary attribute access.
    const py::object read = py::type::handle_of(self).attr("__getattribute__");
    py::dict slots;
    for (const py::handle name : slotNames(self)) {
        try {
            slots[name] = callPythonWith(read, self, name);
        } catch (const py::error_already_set& e) {
            if (!missingAttribute(e)) throw;
        }
    }
    return slots;
}

bool slotsOfItsClass(const py::handle& self, const py::dict& slots) {
    const py::list names = slotNames(self);
    for (const auto& item : slots) {
        if (!names.contains(item.first)) return false;
    }
    return true;
}

void replaceSlots(const py::handle& self, const py::dict& slots) {
    // With slots a and b and the state {a: 1}, b is deleted here and a is set to 1 below.
    for (const py::handle name : slotNames(self)) {
        if (slots.contains(name)) continue;
        try {
            py::delattr(self, name);
        } catch (const py::error_already_set& e) {
            if (!missingAttribute(e)) throw;  // already empty
        }
    }
    for (auto [name, value] : py::dict(slots)) {  // a snapshot: setting a slot may run code
        py::setattr(self, name, value);
    }
}

py::object ownState(const py::handle& self, const py::dict& fields) {
    py::dict slots = filledSlots(self);
    if (slots.empty()) return fields;
    return py::make_tuple(fields, slots);
}

std::optional<OwnState> readOwnState(const py::handle& state) {
    // A plain dict means that no slot held a value, so the empty slots given here make
    // replaceSlots empty them all.
    if (py::isinstance<py::dict>(state)) return OwnState{state.cast<py::dict>(), py::dict()};
    if (!PyTuple_Check(state.ptr()) || py::len(state) != 2) return std::nullopt;
    const py::tuple pair = state.cast<py::tuple>();
    if (!py::isinstance<py::dict>(pair[0]) || !py::isinstance<py::dict>(pair[1])) {
        return std::nullopt;
    }
    return OwnState{pair[0].cast<py::dict>(), pair[1].cast<py::dict>()};
}

// The class needs its own __setstate__ before this runs: it is fetched once here and kept in the
// closure, which then takes its place.
void restoreSlotsWithState(const py::object& cls, StateForm form) {
    py::object restore = cls.attr("__setstate__");
    cls.attr("__setstate__") = py::cpp_function(
        [restore, form = std::move(form)](const py::object& self, const py::object& state) {
            const auto [core, own] = stateParts(self, state, form);
            restore(self, py::make_tuple(core, own.fields));
            replaceSlots(self, own.slots);
        },
        py::is_method(cls), py::name("restore_slots"));
}

}  // namespace orv::binding
