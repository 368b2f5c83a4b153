/*
 * Builds a Python enum class for each core EnumType and converts members both ways. registerType()
 * fills a process-wide registry of two maps: member() reads one to go from core to Python,
 * fromPython() the other to go back. A type must be registered before its members can be made.
 */
#include "py_enums.hpp"

#include <unordered_map>

#include "orv/base/enums.hpp"

namespace orv::binding::enums {

namespace {

struct Registry {
    // Keyed by the descriptor's address, so an EnumType must stay in place once registered. The
    // counted reference held here also keeps the raw class pointer in `types` valid.
    std::unordered_map<const EnumType*, py::object> classes;
    std::unordered_map<PyObject*, const EnumType*> types;  // class object -> core type
};

// Leaked on purpose: Python may tear modules down in any order at exit, and these are
// only borrowed class references.
Registry& registry() {
    static auto* r = new Registry();
    return *r;
}

const char* baseName(EnumKind kind) {
    switch (kind) {
        case EnumKind::IntEnum:
            return "IntEnum";
        case EnumKind::Flag:
            return "Flag";
        case EnumKind::Enum:
            break;
    }
    return "Enum";
}

py::object makeClass(const EnumType& type) {
    py::module_ enum_mod = py::module_::import("enum");
    py::list members;
    for (const auto& [name, value] : type.members) {
        const std::string* text = type.textValueOf(name);
        py::object v = text ? py::object(py::str(*text)) : py::object(py::int_(value));
        members.append(py::make_tuple(name, v));
    }
    // Pickle finds the class by module and qualname; without them the enum module would guess the
    // module from the calling frame.
    py::object cls = enum_mod.attr(baseName(type.kind))(
        type.name, members, py::arg("module") = type.module, py::arg("qualname") = type.name);
    if (type.text == EnumText::LowerName) {
        cls.attr("__str__") =
            py::cpp_function([](py::handle self) { return self.attr("name").attr("lower")(); },
                             py::is_method(cls), py::name("__str__"));
    }
    return cls;
}

}  // namespace

py::object registerType(py::module_& m, const EnumType& type) {
    py::object cls = makeClass(type);
    registry().classes[&type] = cls;
    registry().types[cls.ptr()] = &type;
    m.attr(type.name.c_str()) = cls;
    return cls;
}

void registerAll(py::module_& m) {
    for (const EnumType* type : allEnumTypes()) registerType(m, *type);
    // Documented scan modes: kept for old callers, superseded since v2.0.0.
    py::object scan_mode = classOf(EnumTraits<ScanMode>::type());
    scan_mode.attr("__doc__") = "Device scanning parameters\n\n.. deprecated:: v2.0.0";
}

py::object classOf(const EnumType& type) { return registry().classes.at(&type); }

py::object member(const EnumType& type, std::int64_t value) {
    const std::string* name = type.nameOf(value);
    // The Python value of such a member is its text, so calling the class with the number would
    // fail; the name works.
    if (name && type.textValueOf(*name)) return classOf(type)[py::str(*name)];
    // Calling the class lets a Flag build a combination that has no name, such as 3 from 1 and 2;
    // an Enum or IntEnum raises ValueError for an unknown number.
    return classOf(type)(value);
}

py::object member(const EnumMember& m) { return member(*m.type, m.value); }

std::optional<EnumMember> fromPython(py::handle obj) {
    // Looked up by exact type, so a plain int or str gives nullopt even when it equals a member's
    // value.
    auto it = registry().types.find(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())));
    if (it == registry().types.end()) return std::nullopt;
    py::object value = obj.attr("value");
    if (py::isinstance<py::str>(value)) {
        return EnumMember{it->second, *it->second->valueOf(obj.attr("name").cast<std::string>())};
    }
    return EnumMember{it->second, value.cast<std::int64_t>()};
}

}  // namespace orv::binding::enums
