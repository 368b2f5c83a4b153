#include "host_calls/python_overrides.hpp"

#include <memory>
#include <string>

#include "host_calls/python_call.hpp"
#include "orv/service/device.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"
#include "support/python_lifetime.hpp"
#include "values/value_caster.hpp"

namespace orv::binding::device {

namespace {

// Holds no Python object: the driver object is found again from its C++ pointer at each call
// (so a C++ driver that outlives its Python object falls back to the bound class), and the
// bound class lives as long as the module.
class PythonSubclassOverrides : public HostOverrides {
public:
    explicit PythonSubclassOverrides(py::handle bound_class) : boundClass_(bound_class) {}

    // Asked wherever the core may call an operation by name, locks held or not: it reads the
    // classes' own dictionaries, which runs none of the application's code.
    bool replaces(Device& device, std::string_view name) override {
        if (!pythonUsable()) return false;
        orv::binding::GilHeld gil("a look at the driver's Python classes");
        return definedAboveBoundClass(driverObject(device), name);
    }
    RetType callResult(Device& device, std::string_view name, const ValueList& args,
                       const Dict& kwargs) override {
        orv::binding::GilHeld gil;
        return retTypeFrom(call(device, name, args, kwargs), name);
    }
    Value callValue(Device& device, std::string_view name, const ValueList& args,
                    const Dict& kwargs) override {
        orv::binding::GilHeld gil;
        return fromPython(call(device, name, args, kwargs));
    }
    std::variant<Value, RetType> callValueOrResult(Device& device, std::string_view name,
                                                   const ValueList& args,
                                                   const Dict& kwargs) override {
        orv::binding::GilHeld gil;
        const py::object answer = call(device, name, args, kwargs);
        if (isRetType(answer)) return answer.cast<RetType>();
        return fromPython(answer);
    }

private:
    static py::object driverObject(Device& device) {
        return py::cast(&device, py::return_value_policy::reference);
    }
    // Found, by the host's own lookup order, in a class that comes before the bound one: the
    // Python subclasses and the mixins they list first.
    bool definedAboveBoundClass(const py::object& self, std::string_view name) const {
        const py::str key{std::string(name)};
        for (py::handle cls : tupleOf(attrOf(py::type::handle_of(self), "__mro__"))) {
            if (cls.is(boundClass_)) return false;
            const py::object own = attrOf(cls, "__dict__");
            if (throughGate([&] { return PySequence_Contains(own.ptr(), key.ptr()); }) == 1) {
                return true;
            }
        }
        return false;
    }
    static py::object call(Device& device, std::string_view name, const ValueList& args,
                           const Dict& kwargs) {
        py::tuple positional(args.size());
        for (std::size_t i = 0; i < args.size(); ++i) positional[i] = toPython(args[i]);
        py::dict named;
        for (std::size_t i = 0; i < kwargs.size(); ++i) {
            setItemOf(named, toPython(kwargs.keyAt(i)), toPython(kwargs.valueAt(i)));
        }
        const py::object method = attrOf(driverObject(device), textToPython(name));
        return callPython(method, positional, named);
    }

    py::handle boundClass_;
};

}  // namespace

void installPythonOverrides(const py::object& self, py::handle bound_class) {
    if (py::type::handle_of(self).is(bound_class)) return;
    self.cast<Device&>().setHostOverrides(std::make_shared<PythonSubclassOverrides>(bound_class));
}

}  // namespace orv::binding::device
