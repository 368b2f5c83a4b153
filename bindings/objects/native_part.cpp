#include "objects/native_part.hpp"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace orv::binding {

namespace {

using Allocation = std::add_pointer_t<void*(std::size_t)>;

// "module.Class": the class's own name follows the dot.
std::string_view classNameOf(const PyTypeObject* cls) {
    std::string_view name = cls->tp_name;
    name.remove_prefix(name.rfind('.') + 1);
    return name;
}

std::string initNotCalled(const PyTypeObject* cls) {
    return std::string(classNameOf(cls)) + ".__init__() must be called before the object is used";
}

// pybind11 hands the hook the object's size alone: each class gets a hook of its own, one of
// a fixed set, so that the refusal can name it.
constexpr std::size_t kNamedRefusals = 256;

std::array<const PyTypeObject*, kNamedRefusals>& refusedClasses() {
    static std::array<const PyTypeObject*, kNamedRefusals> classes{};
    return classes;
}

template <std::size_t I>
void* refuseFor(std::size_t) {
    throw py::type_error(initNotCalled(refusedClasses()[I]));
}

void* refuseUnnamed(std::size_t) {
    throw py::type_error("__init__() must be called before the object is used");
}

template <std::size_t... I>
constexpr std::array<Allocation, sizeof...(I)> namedRefusals(std::index_sequence<I...>) {
    return {&refuseFor<I>...};
}

// The class whose C++ object `obj` lacks; null when it lacks none or is no instance of ours.
const PyTypeObject* unmadePart(py::handle obj) {
    for (const auto& part : py::detail::values_and_holders(obj.ptr())) {
        if (!part.value_ptr()) return part.type->type;
    }
    return nullptr;
}

}  // namespace

void refuseUnmadeObjects(const std::vector<PyTypeObject*>& own) {
    static constexpr auto kRefusals = namedRefusals(std::make_index_sequence<kNamedRefusals>());
    std::size_t next = 0;
    for (PyTypeObject* type : own) {
        Allocation refusal = refuseUnnamed;
        if (next < kNamedRefusals) {
            refusedClasses()[next] = type;
            refusal = kRefusals[next++];
        }
        py::detail::get_type_info(type)->operator_new = refusal;
    }
}

namespace {

// A self taken as a Python object is checked by the method itself (requireInstanceOf), which
// names None as Python names any other object of the wrong class.
bool takesSelfAsObject(const py::detail::function_record& overload) {
    return overload.signature != nullptr &&
           std::string_view(overload.signature).starts_with("(self: object");
}

void refuseNoneAsSelfOf(PyObject* attribute) {
    const py::handle function = py::detail::get_function(attribute);
    if (!function || !PyCFunction_Check(function.ptr())) return;
    PyObject* owner = PyCFunction_GET_SELF(function.ptr());
    if (!owner) return;
    for (py::detail::function_record* overload =
             py::detail::function_record_ptr_from_PyObject(owner);
         overload; overload = overload->next) {
        if (!overload->is_method || overload->is_constructor || !overload->args.empty() ||
            overload->nargs == 0 || takesSelfAsObject(*overload)) {
            continue;
        }
        // pybind11 frees an argument's name with the record, as it copies the names it is given.
        overload->args.emplace_back(strdup("self"), nullptr, py::handle(), /*convert=*/true,
                                    /*none=*/false);
    }
}

}  // namespace

void refuseNoneAsSelf(const std::vector<PyTypeObject*>& own) {
    for (PyTypeObject* type : own) {
        Py_ssize_t at = 0;
        PyObject* name = nullptr;
        PyObject* attribute = nullptr;
        while (PyDict_Next(type->tp_dict, &at, &name, &attribute)) refuseNoneAsSelfOf(attribute);
    }
}

bool hasNativePart(py::handle obj) { return unmadePart(obj) == nullptr; }

void requireNativePart(py::handle obj) {
    if (const PyTypeObject* cls = unmadePart(obj)) throw py::type_error(initNotCalled(cls));
}

void requireInstanceOf(py::handle self, py::handle cls, const char* method) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (PyObject_TypeCheck(self.ptr(), type)) return;
    throw py::type_error("descriptor '" + std::string(method) + "' for '" +
                         std::string(classNameOf(type)) + "' objects doesn't apply to a '" +
                         Py_TYPE(self.ptr())->tp_name + "' object");
}

}  // namespace orv::binding
