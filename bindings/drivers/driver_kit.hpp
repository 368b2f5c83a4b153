#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "drivers/device_binding.hpp"
#include "host_calls/python_call.hpp"
#include "objects/kept_objects.hpp"
#include "orv/pysem/value.hpp"
#include "orv/service/device.hpp"
#include "service/direct_operation.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "values/value_caster.hpp"

namespace py = pybind11;

// What a driver family's binding folder (bindings/drivers/<family>/) uses: the family's
// module, its driver classes and their operations. See "Adding a driver family" in
// docs/architecture.md.
namespace orv::binding::drivers {

// Creates the module of the family registered under `key` (orvcore.qexdev.<module>) and runs
// the family's binding function on it; the package's orvcore.qexdev makes it importable.
using FamilyBinder = void(py::module_&);
void bindFamily(py::module_& m, const char* key, FamilyBinder* bind);

// Another module of the family being bound (orvcore.qexdev.<name>), for a family whose
// models live in modules of their own; its classes must be registered under it too.
py::module_ familyModule(const std::string& name);
// The extension module while the families are bound, for the names their modules re-export.
py::module_ extensionModule();

// Offers `attr` of the package module `from` as `name` of a family module, as a module-level
// import would. The package modules import this extension, so `from` is imported at the first
// lookup of the name, not while the extension loads. kWholeModule offers `from` itself.
inline constexpr const char* kWholeModule = "";
void reexport(py::module_& module, const std::string& name, const std::string& from,
              const std::string& attr);
inline void reexport(py::module_& module, const std::string& name, const std::string& from) {
    reexport(module, name, from, name);
}
// Every public name of `from`, as a star import of it would; looked up after the names
// offered one by one. Installed after the module's classes: binding a class asks the module
// whether its name is taken, which must not import `from` while the extension loads.
void reexportAll(py::module_& module, const std::string& from);

// The constructor of a class that passes the facade's arguments on by position only: a
// keyword is refused with TypeError naming it, and a wrong count as `count` says, before
// anything is sent.
template <class T>
auto positionalInit(const char* name, device::PositionalCount count = {}) {
    return py::init(
        [cls = std::string(name), count](const py::args& args, const py::kwargs& kwargs) {
            return std::make_shared<T>(device::positionalArgs(cls, args, kwargs, count));
        });
}

// Replaces each operation the class switches off by a stub answering ERROR_NOT_SUPPORT
// "<name> is not supported in <class>" (the class named at call time).
void installDisabledStubs(py::handle cls, const DisabledOperations& ops);

// A driver class T (derived from the already bound Parent) in its family module: built from
// the facade's arguments in two phases, serialised with the facade, its switched-off
// operations answered by stubs. On an instance of a Python subclass, the operations the core
// calls on the driver object by name (Device::hostReplaces) run the subclass's own.
inline constexpr const char* kInitDevCmdDoc =
    R"(Register this class's command-table entries after its parent's.

A subclass calls it first through super(), then adds its own entries.)";

template <class T, class Parent = Device>
class DriverBinding {
public:
    using Class = py::class_<T, Parent, py::smart_holder>;

    DriverBinding(py::module_& module, const char* name)
        : cls_(module, name, seenByCollector<Class>()) {
        cls_.def(
            py::init([](const py::object& sn, const py::object& address, const py::object& devtype,
                        const py::object& connection, const py::object& devinterface) {
                return std::make_shared<T>(
                    device::argsFromPython(sn, address, devtype, connection, devinterface));
            }),
            py::arg("sn"), py::arg("address"), py::arg("devtype"), py::arg("connection"),
            py::arg("devinterface") = py::none());
        completeClass();
    }
    // A class whose constructor takes other arguments than the facade's: `init` (a py::init)
    // builds it from them; the rest is as above.
    template <class Init, class... Extra>
    DriverBinding(py::module_& module, const char* name, Init&& init, const Extra&... extra)
        : cls_(module, name, seenByCollector<Class>()) {
        cls_.def(std::forward<Init>(init), extra...);
        completeClass();
    }

    // Binds a public operation once from its member. Every argument is a Value, so the
    // operation converts its arguments itself, where the system does; `extra` gives the
    // system's keyword names and defaults (py::arg("freq"), py::arg("unit") = "GHz",
    // py::kw_only()) and, last, the operation's text for help() as a const char* (a named
    // constant of the family's <family>_docs.hpp). The operation runs without the GIL and
    // holding the device's operation lock, its log records taking the route read on entry
    // (device::asOperation). An operation the class switches off keeps its stub.
    template <class R, class C, class... A, class... Extra>
    DriverBinding& op(const char* name, Signature<R, A...> C::*member, const Extra&... extra) {
        static_assert((std::is_same_v<A, const Value&> && ...),
                      "driver operations take their arguments as const Value&");
        static_assert(std::is_base_of_v<C, T>, "the member must belong to the driver class");
        if (isDisabled(name)) return *this;
        cls_.def(
            name, [member](T& self, A... args) { return runOperation<T>(member, self, args...); },
            extra...);
        registerDirect(
            PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls_.ptr())->tp_dict, name),
            std::make_unique<MemberOperation<T, R, C, A...>>(member));
        return *this;
    }

    Class& cls() { return cls_; }

private:
    void completeClass() {
        // The class's own table, so a Python subclass's override reaches it through super().
        cls_.def(
            "_initDevCmd", [](T& d) { d.T::initDevCmd(); }, kInitDevCmdDoc);
        device::installTwoPhaseInit(cls_, true);
        device::bindPickling<T>(cls_);
        device::installRestoredOverrides(cls_);
        installDisabledStubs(cls_, ownDisabled());
    }
    bool isDisabled(const std::string& name) const {
        for (const DisabledOperation& op : T::classDisabledOperations()) {
            if (op.name == name) return true;
        }
        return false;
    }
    // The names this class itself switches off; its parent's stubs are inherited.
    DisabledOperations ownDisabled() const {
        DisabledOperations own;
        const std::string name = strOf(attrOf(cls_, "__name__"));
        for (const DisabledOperation& op : T::classDisabledOperations()) {
            if (op.className == name) own.push_back(op);
        }
        return own;
    }

    Class cls_;
};

}  // namespace orv::binding::drivers

// Opens a family's binding function in bindings/drivers/<key>/ (the key is the family's
// folder name under src/orv/drivers); its body sees the names of orv::binding::drivers:
//     ORV_FAMILY_BINDING(probe) { DriverBinding<Probe>(module, "Probe").op(...); }
#define ORV_FAMILY_BINDING(key)                              \
    namespace orv::binding::drivers {                        \
    void bindFamily_##key(py::module_& module);              \
    }                                                        \
    void orvFamilyBinding_##key(pybind11::module_& module) { \
        orv::binding::drivers::bindFamily_##key(module);     \
    }                                                        \
    void orv::binding::drivers::bindFamily_##key(py::module_& module)

// Opens the function of bindings/drivers/<key>/extension.cpp, which adds a folder's classes to
// the extension module itself (`module`); every folder's runs before the family modules.
#define ORV_EXTENSION_BINDING(key)                              \
    namespace orv::binding {                                    \
    void bindExtension_##key(py::module_& module);              \
    }                                                           \
    void orvExtensionBinding_##key(pybind11::module_& module) { \
        orv::binding::bindExtension_##key(module);              \
    }                                                           \
    void orv::binding::bindExtension_##key(py::module_& module)
