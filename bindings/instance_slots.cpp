#include "instance_slots.hpp"

namespace orv::binding {

namespace {

bool missingAttribute(const py::error_already_set& e) { return e.matches(PyExc_AttributeError); }

}  // namespace

py::list slotNames(const py::handle& self) {
    return py::module_::import("copyreg").attr("_slotnames")(py::type::handle_of(self));
}

py::dict filledSlots(const py::handle& self) {
    const py::object read = py::type::handle_of(self).attr("__getattribute__");
    py::dict slots;
    for (const py::handle name : slotNames(self)) {
        try {
            slots[name] = read(self, name);
        } catch (const py::error_already_set& e) {
            if (!missingAttribute(e)) throw;
        }
    }
    return slots;
}

void replaceSlots(const py::handle& self, const py::dict& slots) {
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

}  // namespace orv::binding
