#include "objects/instance_slots.hpp"

#include <utility>

#include "host_calls/python_call.hpp"
#include "objects/native_part.hpp"
#include "orv/pysem/errors.hpp"

namespace orv::binding {

namespace {

bool missingAttribute(const PythonError& e) { return e.matches(PyExc_AttributeError); }

// The core part and the instance's own part of a state, checked whole.
std::pair<py::object, OwnState> stateParts(const py::handle& self, const py::handle& state,
                                           const StateForm& form) {
    if (PyTuple_Check(state.ptr()) && lengthOf(state) == 2) {
        const auto pair = py::reinterpret_borrow<py::tuple>(state);
        std::optional<OwnState> own = readOwnState(pair[1]);
        if (own && isInstanceOf(pair[0], form.coreType)) {
            if (!slotsOfItsClass(self, own->slots)) throw ValueError(form.unknownSlots);
            return {pair[0], *std::move(own)};
        }
    }
    if (form.coreAloneRead && isInstanceOf(state, form.coreType)) {
        return {py::reinterpret_borrow<py::object>(state), OwnState{}};
    }
    throw TypeError(form.wrongForm);
}

// Each name of the slot list of the instance's class, held while `each` runs: copyreg keeps
// the list on the class, where the Python code run for a name may change it.
template <class Each>
void forEachSlotName(const py::handle& self, Each each) {
    const py::list names = slotNames(self);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.ptr()); ++i) {
        each(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(names.ptr(), i)));
    }
}

}  // namespace

// copyreg's _slotnames and a class's own __getattribute__ are Python code: a pickling thread
// ended inside by the interpreter's exit must not unwind through the frames that pickle it.
py::list slotNames(const py::handle& self) {
    return listOf(
        callPythonWith(attrOf(importModule("copyreg"), "_slotnames"), py::type::handle_of(self)));
}

py::dict filledSlots(const py::handle& self) {
    const py::object read = attrOf(py::type::handle_of(self), "__getattribute__");
    py::dict slots;
    forEachSlotName(self, [&](const py::object& name) {
        try {
            setItemOf(slots, name, callPythonWith(read, self, name));
        } catch (const PythonError& e) {
            if (!missingAttribute(e)) throw;
        }
    });
    return slots;
}

bool slotsOfItsClass(const py::handle& self, const py::dict& slots) {
    const py::list names = slotNames(self);
    for (const auto& item : slots) {
        const py::object name = py::reinterpret_borrow<py::object>(item.first);  // == runs code
        if (!containsOf(names, name)) return false;
    }
    return true;
}

void replaceSlots(const py::handle& self, const py::dict& slots) {
    forEachSlotName(self, [&](const py::object& name) {
        if (dictHas(slots, name)) return;
        try {
            delAttrOf(self, name);
        } catch (const PythonError& e) {
            if (!missingAttribute(e)) throw;  // already empty
        }
    });
    // A snapshot of the pairs: setting a slot may run code that changes `slots`.
    const py::list pairs = py::reinterpret_steal<py::list>(PyDict_Items(slots.ptr()));
    if (!pairs) throwPythonError();
    for (const py::handle pair : pairs) {
        setAttrOf(self, PyTuple_GET_ITEM(pair.ptr(), 0), PyTuple_GET_ITEM(pair.ptr(), 1));
    }
}

py::object ownState(const py::handle& self, const py::dict& fields) {
    py::dict slots = filledSlots(self);
    if (slots.empty()) return fields;
    return py::make_tuple(fields, slots);
}

bool holdsNothing(const py::handle& own) {
    return PyDict_Check(own.ptr()) && PyDict_GET_SIZE(own.ptr()) == 0;
}

std::optional<OwnState> readOwnState(const py::handle& state) {
    if (PyDict_Check(state.ptr())) return OwnState{dictOf(state), py::dict()};
    if (!PyTuple_Check(state.ptr()) || lengthOf(state) != 2) return std::nullopt;
    const py::tuple pair = tupleOf(state);
    if (!PyDict_Check(pair[0].ptr()) || !PyDict_Check(pair[1].ptr())) return std::nullopt;
    return OwnState{dictOf(pair[0]), dictOf(pair[1])};
}

void restoreSlotsWithState(const py::object& cls, StateForm form) {
    py::object restore = attrOf(cls, "__setstate__");
    setAttrOf(
        cls, "__setstate__",
        py::cpp_function(
            [restore, form = std::move(form)](const py::object& self, const py::object& state) {
                // The C++ part is made once: taken over here, it would stay the old one while
                // the fields and slots changed.
                if (hasNativePart(self)) {
                    throw TypeError(typeNameOf(self) +
                                    ".__setstate__() cannot change an object already made");
                }
                const auto [core, own] = stateParts(self, state, form);
                callPythonWith(restore, self, py::make_tuple(core, own.fields));
                replaceSlots(self, own.slots);
            },
            py::is_method(cls), py::name("restore_slots")));
}

}  // namespace orv::binding
