/*
 * Asks an instance for its construction arguments: each method is looked up on the class, bound
 * and called, and its answer is checked for form before the unchecked borrow as tuple or dict. A
 * wrong form throws and does not fall through to the next method.
 */
#include "objects/new_arguments.hpp"

#include <string>

#include "host_calls/python_call.hpp"

namespace orv::binding {

namespace {

// Looked up on the class and bound to the instance, as special methods are.
py::object specialMethod(const py::handle& self, const char* name) {
    const py::handle cls = py::type::handle_of(self);
    // None stands for a missing method, on which newArguments goes on to its next choice.
    if (!hasAttrOf(cls, name)) return py::none();
    return methodOf(attrOf(cls, name), "__get__")(self, cls);
}

std::string typeName(const py::handle& value) { return Py_TYPE(value.ptr())->tp_name; }

void requireTuple(const py::handle& value, const std::string& what) {
    // Tuple subclasses pass, and the later borrows keep them unconverted.
    if (!PyTuple_Check(value.ptr())) {
        throw py::type_error(what + " should return a tuple, not '" + typeName(value) + "'");
    }
}

NewArguments fromGetnewargsEx(const py::object& answer) {
    requireTuple(answer, "__getnewargs_ex__");
    const auto both = py::reinterpret_borrow<py::tuple>(answer);
    if (both.size() != 2) {
        throw py::value_error("__getnewargs_ex__ should return a tuple of length 2, not " +
                              std::to_string(both.size()));
    }
    // For ([1], {}) the text becomes "first item of the tuple returned by __getnewargs_ex__ must
    // be a tuple, not 'list'".
    const std::string item = " item of the tuple returned by __getnewargs_ex__ must be a ";
    if (!PyTuple_Check(both[0].ptr())) {
        throw py::type_error("first" + item + "tuple, not '" + typeName(both[0]) + "'");
    }
    if (!PyDict_Check(both[1].ptr())) {
        throw py::type_error("second" + item + "dict, not '" + typeName(both[1]) + "'");
    }
    return {true, py::reinterpret_borrow<py::tuple>(both[0]),
            py::reinterpret_borrow<py::dict>(both[1])};
}

}  // namespace

NewArguments newArguments(const py::handle& self) {
    if (const py::object method = specialMethod(self, "__getnewargs_ex__"); !method.is_none()) {
        return fromGetnewargsEx(callPython(method, py::tuple()));
    }
    if (const py::object method = specialMethod(self, "__getnewargs__"); !method.is_none()) {
        const py::object args = callPython(method, py::tuple());
        requireTuple(args, "__getnewargs__");
        // Even an empty tuple counts as given, so protocolTwoReduction does not refuse the
        // instance for lacking state.
        return {true, py::reinterpret_borrow<py::tuple>(args), py::dict()};
    }
    return {false, py::tuple(), py::dict()};
}

}  // namespace orv::binding
