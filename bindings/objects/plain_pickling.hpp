#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "host_calls/python_call.hpp"
#include "objects/instance_slots.hpp"
#include "objects/native_part.hpp"

namespace py = pybind11;

namespace orv::binding {

// Whether an instance with nothing of its own (no field, no slot with a value) saves its core
// part alone: the form of a class whose earlier builds saved only that, which stored pickles
// and peers of those builds hold and read.
enum class CorePartAlone : bool { no, whenNothingOwn };

// Pickling and copying of a class whose instances hold plain data, as the interpreter pickles
// a plain object of the class: the state is the core's part, a tuple `save` gives and
// `restore` makes a new object from, then the instance's own fields and slots as
// object.__getstate__ forms them, so a subclass's keep theirs. The module's protocol-2
// reduction makes the instance with __new__ and hands it the state.
template <class Class, class Save, class Restore>
void bindPlainPickling(Class& cls, const std::string& what, Save save, Restore restore,
                       CorePartAlone alone = CorePartAlone::no) {
    const bool core_alone = alone == CorePartAlone::whenNothingOwn;
    cls.def(py::pickle(
        [save, core_alone, owner = py::handle(cls)](const py::object& self) {
            requireInstanceOf(self, owner, "__getstate__");
            requireNativePart(self);  // a half-made instance has nothing to save
            const py::dict fields = dictOf(attrOr(self, "__dict__", py::dict()));
            const py::object own = ownState(self, fields);
            py::tuple core = save(self);
            return core_alone && holdsNothing(own) ? core : py::make_tuple(core, own);
        },
        // Reached through restoreSlotsWithState only, which has checked the state's form.
        [restore](const py::tuple& state) {
            return std::make_pair(restore(tupleOf(state[0])), dictOf(state[1]));
        }));
    const char* wrong_form =
        core_alone ? " state must be a tuple of its values, or a pair: that tuple, and "
                   : " state must be a pair: a tuple of its values, and ";
    restoreSlotsWithState(
        cls, {reinterpret_cast<PyObject*>(&PyTuple_Type),
              what + wrong_form +
                  "the instance's fields as a dict or as a pair of dicts, fields and slots",
              what + " state holds slots its class does not have", core_alone});
}

}  // namespace orv::binding
