#include "direct_operation.hpp"

#include <array>
#include <unordered_map>

#include "python_call.hpp"

namespace orv::binding::drivers {

namespace {

struct Registered {
    // Held for good: an entry is found by the function's address, which a freed function
    // would hand to the next object made there.
    py::object function;
    const py::detail::function_record* record;
    std::unique_ptr<DirectOperation> op;
};

// Filled while the module loads, read only afterwards (with the GIL held).
std::unordered_map<PyObject*, Registered>& registry() {
    static auto* known = new std::unordered_map<PyObject*, Registered>();
    return *known;
}

// Whether pybind11 calls the record's one overload with positional arguments alone, each a
// value of its own: no *args or **kwargs, no keyword-only parameter.
bool positionalOnly(const py::detail::function_record& record, std::size_t arity) {
    return record.is_method && !record.is_constructor && !record.has_args && !record.has_kwargs &&
           record.nargs == arity + 1 && record.nargs_pos == record.nargs;
}

// The arguments pybind11 would pass on for `count` given ones, each given or its default,
// into `out`; false where it would pass on none (another overload added since, a missing
// argument with no default, a None the parameter refuses). Read at each call: the module
// changes a record's parameters after binding it (a `self` entry added).
bool argumentsOf(const Registered& entry, PyObject* const* given, std::size_t count,
                 PyObject** out) {
    const py::detail::function_record& record = *entry.record;
    const std::size_t arity = entry.op->arity();
    if (record.next || count > arity) return false;
    for (std::size_t i = 0; i < arity; ++i) {
        const py::detail::argument_record* param =
            i + 1 < record.args.size() ? &record.args[i + 1] : nullptr;
        PyObject* value = i < count ? given[i] : (param ? param->value.ptr() : nullptr);
        if (!value || (param && !param->none && value == Py_None)) return false;
        out[i] = value;
    }
    return true;
}

constexpr std::size_t kMostArguments = 16;

}  // namespace

void registerDirect(py::handle attribute, std::unique_ptr<DirectOperation> op) {
    if (!PyInstanceMethod_Check(attribute.ptr()) || op->arity() > kMostArguments) return;
    PyObject* function = PyInstanceMethod_GET_FUNCTION(attribute.ptr());
    if (!PyCFunction_Check(function)) return;
    const py::detail::function_record* record =
        py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(function));
    if (!record || !positionalOnly(*record, op->arity())) return;
    registry().insert_or_assign(
        function, Registered{py::reinterpret_borrow<py::object>(function), record, std::move(op)});
}

bool runDirectly(py::handle operation, py::handle driver, Device& device, PyObject* const* args,
                 std::size_t count, py::object& result) {
    PyObject* method = operation.ptr();
    if (!PyMethod_Check(method) || PyMethod_GET_SELF(method) != driver.ptr()) return false;
    const auto found = registry().find(PyMethod_GET_FUNCTION(method));
    if (found == registry().end()) return false;
    std::array<PyObject*, kMostArguments> passed{};
    if (!argumentsOf(found->second, args, count, passed.data()) ||
        !found->second.op->serves(device)) {
        return false;
    }
    result = throughGate([&] { return found->second.op->run(device, driver, passed.data()); });
    return true;
}

}  // namespace orv::binding::drivers
