#include "service/direct_operation.hpp"

#include <array>
#include <unordered_map>

#include "host_calls/python_call.hpp"

namespace orv::binding::drivers {

struct RegisteredOperation {
    // Held for good: an entry is found by the address of what the class holds, which a freed
    // object would hand to the next one made there.
    py::object attribute;  // the class's instancemethod
    py::object function;   // the function it binds
    const py::detail::function_record* record;
    std::unique_ptr<DirectOperation> op;
};

namespace {

// Filled while the module loads, read only afterwards (with the GIL held).
struct Registry {
    std::unordered_map<PyObject*, RegisteredOperation> byAttribute;
    std::unordered_map<PyObject*, const RegisteredOperation*> byFunction;
    // The interpreter's own lookups: the generic one, and the one of a class with
    // __getattr__, which asks __getattribute__ first.
    getattrofunc generic = PyObject_GenericGetAttr;
    getattrofunc withGetattr = nullptr;
    PyObject* objectGetattribute = nullptr;  // object.__getattribute__, held by object
};

getattrofunc lookupOfClassWithGetattr() {
    const py::object cls = throughGate([] {
        return PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(){sO}", "_",
                                     "__getattr__", reinterpret_cast<PyObject*>(&PyType_Type));
    });
    return reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_getattro;
}

PyObject* getattributeName() {
    static PyObject* const name = PyUnicode_InternFromString("__getattribute__");
    return name;
}

Registry& registry() {
    static auto* known = [] {
        auto* r = new Registry();
        r->withGetattr = lookupOfClassWithGetattr();
        r->objectGetattribute = _PyType_Lookup(&PyBaseObject_Type, getattributeName());
        return r;
    }();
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
bool argumentsOf(const RegisteredOperation& entry, PyObject* const* given, std::size_t count,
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

// Whether the class looks an instance's attributes up as the generic lookup does (with its
// __getattr__ asked only for names that lookup does not find).
bool genericLookup(PyTypeObject* type, const Registry& r) {
    if (type->tp_getattro != r.generic && type->tp_getattro != r.withGetattr) return false;
    return _PyType_Lookup(type, getattributeName()) == r.objectGetattribute;
}

// Whether instances of the class may hold attributes of their own, which come before the
// class's operation (no data descriptor): their lookup is left to the interpreter.
bool instancesHoldAttributes(PyTypeObject* type) {
    return type->tp_dictoffset != 0 || (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) != 0;
}

}  // namespace

void registerDirect(py::handle attribute, std::unique_ptr<DirectOperation> op) {
    if (!PyInstanceMethod_Check(attribute.ptr()) || op->arity() > kMostArguments) return;
    PyObject* function = PyInstanceMethod_GET_FUNCTION(attribute.ptr());
    if (!PyCFunction_Check(function)) return;
    const py::detail::function_record* record =
        py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(function));
    if (!record || !positionalOnly(*record, op->arity())) return;
    Registry& r = registry();
    const RegisteredOperation& entry =
        r.byAttribute
            .insert_or_assign(attribute.ptr(),
                              RegisteredOperation{py::reinterpret_borrow<py::object>(attribute),
                                                  py::reinterpret_borrow<py::object>(function),
                                                  record, std::move(op)})
            .first->second;
    r.byFunction.insert_or_assign(function, &entry);
}

const RegisteredOperation* resolvedOperation(py::handle driver, py::handle word) {
    const Registry& r = registry();
    PyTypeObject* type = Py_TYPE(driver.ptr());
    if (!PyUnicode_CheckExact(word.ptr()) || instancesHoldAttributes(type) ||
        !genericLookup(type, r)) {
        return nullptr;
    }
    const auto found = r.byAttribute.find(_PyType_Lookup(type, word.ptr()));
    return found == r.byAttribute.end() ? nullptr : &found->second;
}

const RegisteredOperation* boundOperation(py::handle operation, py::handle driver) {
    PyObject* method = operation.ptr();
    if (!PyMethod_Check(method) || PyMethod_GET_SELF(method) != driver.ptr()) return nullptr;
    const auto found = registry().byFunction.find(PyMethod_GET_FUNCTION(method));
    return found == registry().byFunction.end() ? nullptr : found->second;
}

py::object boundTo(const RegisteredOperation& op, py::handle driver) {
    PyObject* bound = PyMethod_New(op.function.ptr(), driver.ptr());
    if (!bound) throwPythonError();
    return py::reinterpret_steal<py::object>(bound);
}

bool runDirectly(const RegisteredOperation& op, py::handle driver, Device& device,
                 PyObject* const* args, std::size_t count, py::object& result) {
    std::array<PyObject*, kMostArguments> passed{};
    if (!argumentsOf(op, args, count, passed.data()) || !op.op->serves(device)) return false;
    result = throughGate([&] { return op.op->run(device, driver, passed.data()); });
    return true;
}

}  // namespace orv::binding::drivers
