#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "instance_slots.hpp"
#include "native_part.hpp"
#include "python_call.hpp"

namespace py = pybind11;

namespace orv::binding {

// Pickling and copying of a class whose instances hold plain data, as the interpreter pickles
// a plain object of the class: the state is the core's part, a tuple `save` gives and
// `restore` makes a new object from, then the instance's own fields and slots as
// object.__getstate__ forms them, so a subclass's keep theirs. The module's protocol-2
// reduction makes the instance with __new__ and hands it the state.
template <class Class, class Save, class Restore>
void bindPlainPickling(Class& cls, const std::string& what, Save save, Restore restore) {
    cls.def(py::pickle(
        [save](const py::object& self) {
            requireNativePart(self);  // a half-made instance has nothing to save
            const py::dict fields = dictOf(attrOr(self, "__dict__", py::dict()));
            return py::make_tuple(save(self), ownState(self, fields));
        },
        // Reached through restoreSlotsWithState only, which has checked the state's form.
        [restore](const py::tuple& state) {
            return std::make_pair(restore(tupleOf(state[0])), dictOf(state[1]));
        }));
    restoreSlotsWithState(
        cls, {reinterpret_cast<PyObject*>(&PyTuple_Type),
              what + " state must be a pair: a tuple of its values, and the instance's fields as "
                     "a dict or as a pair of dicts, fields and slots",
              what + " state holds slots its class does not have"});
}

}  // namespace orv::binding
