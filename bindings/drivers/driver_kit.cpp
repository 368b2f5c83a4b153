#include "drivers/driver_kit.hpp"

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "drivers/device_docs.hpp"
#include "objects/kept_objects.hpp"
#include "objects/method_decorator.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/service/family.hpp"
#include "register.hpp"

namespace orv::binding::drivers {

namespace {

// A switched-off operation as its class holds it: bound to the instance like any method,
// it ignores its arguments and answers ERROR_NOT_SUPPORT naming the class it was switched
// off in. Attributes (name, qualified name, text) are set on each stub.
struct DisabledMethod {
    std::string name;
    py::object cls;
};

RetType disabledCall(const DisabledMethod& stub) {
    return Device::disabledResult(stub.name, strOf(attrOf(stub.cls, "__name__")));
}

}  // namespace
}  // namespace orv::binding::drivers

// A stub keeps the class it was made for, which holds the stub.
template <>
struct orv::binding::KeptBy<orv::binding::drivers::DisabledMethod> : KeptByCore {
    static void members(const drivers::DisabledMethod& stub, MemberVisit& visit) {
        visit(stub.cls);
    }
    static void clear(drivers::DisabledMethod& stub, Cleared& out) { out.member(stub.cls); }
};

namespace orv::binding::drivers {
namespace {

void bindDisabledMethod(py::module_& m) {
    using Class = py::class_<DisabledMethod>;
    Class stub(m, "_DisabledMethod", py::dynamic_attr(), seenByCollector<Class>());
    stub.attr("__module__") = "orvcore.qexdev.device";
    stub.def_readonly("name", &DisabledMethod::name);
    stub.def_readonly("cls", &DisabledMethod::cls);
    stub.def("__call__", [](const DisabledMethod& s, const py::object&, const py::args&,
                            const py::kwargs&) { return disabledCall(s); });
    bindAsMethod(stub);
}

py::object makeStub(const std::string& name, const py::object& cls) {
    py::object stub = py::cast(DisabledMethod{name, cls});
    const std::string class_name = strOf(attrOf(cls, "__name__"));
    setAttrOf(stub, "__name__", py::cast(name));
    setAttrOf(stub, "__qualname__", py::cast(class_name + "." + name));
    setAttrOf(stub, "__doc__", py::cast("Not supported in " + class_name));
    py::dict annotations;
    annotations["args"] = attrOf(importModule("typing"), "Any");
    annotations["kwargs"] = attrOf(importModule("typing"), "Any");
    annotations["return"] = attrOf(importModule("orvcore.QEXUtils"), "RetType");
    setAttrOf(stub, "__annotations__", annotations);
    return stub;
}

// What disable_methods(*names) returns: applied to a class, it replaces each named operation
// by a stub, in the order given, and returns the class.
struct ClassDecorator {
    py::tuple method_names;
};

py::object decorate(const ClassDecorator& d, const py::object& cls) {
    if (!PyType_Check(cls.ptr())) throw TypeError("cls must be a class");
    for (py::handle name : d.method_names) {
        if (!py::isinstance<py::str>(name)) {
            throw TypeError("method name must be str, not " + typeNameOf(name));
        }
        std::string text = name.cast<std::string>();
        setAttrOf(cls, text.c_str(), makeStub(text, cls));
    }
    return cls;
}

void bindClassDecorator(py::module_& m) {
    py::class_<ClassDecorator> decorator(m, "_ClassDecorator");
    decorator.attr("__module__") = "orvcore.qexdev.device";
    decorator.def_readonly("method_names", &ClassDecorator::method_names);
    decorator.def("__call__", &decorate, py::arg("cls"));
    m.def(
        "disable_methods",
        [](const py::args& names, const py::kwargs& kwargs) {
            if (!kwargs.empty()) throw TypeError("disable_methods() takes no keyword arguments");
            return ClassDecorator{names};
        },
        device_docs::kDisableMethods);
    m.attr("disable_methods").attr("__module__") = "orvcore.qexdev.device";
}

}  // namespace

void installDisabledStubs(py::handle cls, const DisabledOperations& ops) {
    py::object type = py::reinterpret_borrow<py::object>(cls);
    for (const DisabledOperation& op : ops) {
        setAttrOf(type, op.name.c_str(), makeStub(op.name, type));
    }
}

namespace {

// The extension module while it loads: family modules are made inside it.
py::handle& extension() {
    static py::handle m;
    return m;
}

}  // namespace

py::module_ extensionModule() { return py::reinterpret_borrow<py::module_>(extension()); }

py::module_ familyModule(const std::string& name) {
    py::module_ m = extensionModule();
    auto holder = py::reinterpret_borrow<py::module_>(attrOf(m, "_driver_modules_holder"));
    py::module_ module = holder.def_submodule(name.c_str());
    // Classes take their __module__ from here: pickles name the public module.
    setAttrOf(module, "__name__", py::cast(orv::drivers::Family::qualified(name)));
    setAttrOf(module, "disable_methods", attrOf(m, "disable_methods"));
    py::dict modules = dictOf(attrOf(m, "_driver_modules"));
    setItemOf(modules, textToPython(name), module);
    return module;
}

namespace {

// What a family module offers from the package's modules, read by its __getattr__.
struct Reexports {
    std::string module;
    std::map<std::string, std::pair<std::string, std::string>> names;  // name: (from, attr)
    std::vector<std::string> everything;                               // star-imported modules

    py::object lookup(const std::string& name) const {
        if (auto it = names.find(name); it != names.end()) {
            const auto& [from, attr] = it->second;
            py::object source = importModule(from.c_str());
            return attr.empty() ? source : attrOf(source, attr.c_str());
        }
        if (!name.starts_with("_")) {
            for (const std::string& from : everything) {
                py::object source = importModule(from.c_str());
                if (hasAttrOf(source, name.c_str())) return attrOf(source, name.c_str());
            }
        }
        throw AttributeError("module '" + module + "' has no attribute '" + name + "'");
    }
};

// The table of `module`, made and hooked to its __getattr__ at the first re-export.
Reexports& reexportsOf(py::module_& module) {
    static constinit OnFirstUse<std::map<std::string, std::shared_ptr<Reexports>>> tables;
    const std::string name = strOf(attrOf(module, "__name__"));
    std::shared_ptr<Reexports>& table = (*tables)[name];
    if (!table) {
        table = std::make_shared<Reexports>();
        table->module = name;
        const py::cpp_function offered_names(
            [table](const std::string& attr) { return table->lookup(attr); }, py::arg("name"));
        setAttrOf(module, "__getattr__", offered_names);
    }
    return *table;
}

}  // namespace

void reexport(py::module_& module, const std::string& name, const std::string& from,
              const std::string& attr) {
    reexportsOf(module).names[name] = {from, attr};
}

void reexportAll(py::module_& module, const std::string& from) {
    reexportsOf(module).everything.push_back(from);
}

void bindFamily(py::module_&, const char* key, FamilyBinder* bind) {
    const orv::drivers::Family* family = orv::drivers::findFamily(key);
    if (!family) throw RuntimeError(std::string("no driver family registered as ") + key);
    py::module_ module = familyModule(family->moduleName());
    bind(module);
}

}  // namespace orv::binding::drivers

namespace orv::binding {

void registerDriverFamilies(py::module_& m);  // generated from bindings/drivers/*/

void registerDriverKit(py::module_& m) {
    drivers::extension() = m;
    drivers::bindDisabledMethod(m);
    drivers::bindClassDecorator(m);
    m.attr("_driver_modules") = py::dict();
    m.def_submodule("_driver_modules_holder", "The driver families' modules.");
    registerDriverFamilies(m);
}

}  // namespace orv::binding
