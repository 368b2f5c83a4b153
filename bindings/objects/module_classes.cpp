/*
 * Snapshots the class pointers in pybind11's shared registry and subtracts an earlier snapshot
 * from a fresh one.
 */
#include "objects/module_classes.hpp"

namespace orv::binding {

RegisteredClasses registeredClasses() {
    RegisteredClasses classes;
    py::detail::with_internals([&classes](py::detail::internals& internals) {
        for (const auto& entry : internals.registered_types_cpp) classes.insert(entry.second->type);
    });
    return classes;
}

std::vector<PyTypeObject*> classesAddedSince(const RegisteredClasses& before) {
    std::vector<PyTypeObject*> added;
    // The set has no defined order, so neither has the result.
    for (PyTypeObject* type : registeredClasses()) {
        if (!before.contains(type)) added.push_back(type);
    }
    return added;
}

}  // namespace orv::binding
