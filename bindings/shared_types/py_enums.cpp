#include "shared_types/py_enums.hpp"

#include <unordered_map>

#include "host_calls/python_call.hpp"
#include "orv/base/enums.hpp"
#include "shared_types/shared_docs.hpp"

namespace orv::binding::enums {

namespace {

struct Registry {
    std::unordered_map<const EnumType*, py::object> classes;
    std::unordered_map<PyObject*, const EnumType*> types;  // class object -> core type
    // Members are singletons kept by their class, so they can be remembered both ways;
    // every result and reply type crosses here, and calling the class costs a Python call.
    std::unordered_map<const EnumType*, std::unordered_map<std::int64_t, py::object>> members;
    std::unordered_map<PyObject*, std::int64_t> values;  // member object -> value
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
    const py::object enum_mod = importModule("enum");
    py::list members;
    for (const auto& [name, value] : type.members) {
        const std::string* text = type.textValueOf(name);
        py::object v = text ? py::cast(*text) : py::cast(value);
        members.append(py::make_tuple(name, v));
    }
    py::object cls =
        callPythonWith(attrOf(enum_mod, baseName(type.kind)), type.name, members,
                       py::arg("module") = type.module, py::arg("qualname") = type.name);
    if (type.text == EnumText::LowerName) {
        setAttrOf(cls, "__str__",
                  py::cpp_function(
                      [](py::handle self) { return methodOf(attrOf(self, "name"), "lower")(); },
                      py::is_method(cls), py::name("__str__")));
    } else if (type.text == EnumText::Name) {
        setAttrOf(cls, "__str__",
                  py::cpp_function([](py::handle self) { return attrOf(self, "name"); },
                                   py::is_method(cls), py::name("__str__")));
    }
    return cls;
}

}  // namespace

py::object registerType(py::module_& m, const EnumType& type) {
    py::object cls = makeClass(type);
    if (const char* doc = docs::shared::enumDoc(type.name)) {
        setAttrOf(cls, "__doc__", py::cast(doc));
    }
    registry().classes[&type] = cls;
    registry().types[cls.ptr()] = &type;
    setAttrOf(m, type.name.c_str(), cls);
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
    auto& known = registry().members[&type];
    if (auto it = known.find(value); it != known.end()) return it->second;
    // A member with a text value is found by name: calling the class looks values up.
    const std::string* name = type.nameOf(value);
    py::object m = name && type.textValueOf(*name) ? itemOf(classOf(type), py::cast(*name))
                                                   : callPythonWith(classOf(type), value);
    known.emplace(value, m);
    registry().values.emplace(m.ptr(), value);
    return m;
}

py::object member(const EnumMember& m) { return member(*m.type, m.value); }

std::optional<EnumMember> fromPython(py::handle obj) {
    auto it = registry().types.find(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())));
    if (it == registry().types.end()) return std::nullopt;
    auto known = registry().values.find(obj.ptr());
    if (known != registry().values.end()) return EnumMember{it->second, known->second};
    const py::object raw = attrOf(obj, "value");
    const std::int64_t value = py::isinstance<py::str>(raw)
                                   ? *it->second->valueOf(attrOf(obj, "name").cast<std::string>())
                                   : int64Of(raw);
    member(*it->second, value);  // remembers this member object
    return EnumMember{it->second, value};
}

}  // namespace orv::binding::enums
