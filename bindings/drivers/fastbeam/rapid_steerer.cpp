#include "orv/drivers/fastbeam/rapid_steerer.hpp"

#include "drivers/fastbeam/fastbeam_docs.hpp"
#include "host_calls/python_call.hpp"
#include "objects/abstract_check.hpp"
#include "objects/method_decorator.hpp"
#include "orv/drivers/fastbeam/pattern_write.hpp"
#include "orv/pysem/errors.hpp"
#include "register.hpp"
#include "shared_types/py_enums.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "values/value_caster.hpp"

// A host driver's results pass through the write procedure as the objects it returned.
template <>
struct orv::drivers::fastbeam::WriteResult<py::object> {
    static bool ok(const py::object& r) {
        if (!orv::binding::isInstanceOf<orv::binding::PyRetType>(r)) return true;
        return orv::binding::attrOf(r, "RetCode").is(orv::binding::enums::member(orv::RetCode::OK));
    }
    static py::object from(const orv::RetType& r) { return orv::binding::retTypeToPython(r); }
};

namespace orv::binding {

namespace fastbeam = orv::drivers::fastbeam;

namespace {

constexpr const char* kModule = "orvcore.qexdev.RapidSteerer";
const std::vector<std::string> kAbstract = {"_create_beam_pattern_mgr",   "getFastBeamGain",
                                            "getFastBeamPattern",         "setFastBeamGain",
                                            "setFastBeamPatternThetaPhi", "setFastBeamPatternAzEl"};

// The driver as a Python object: its command-table entries and reboot are looked up by name,
// so a Python driver's own overrides take part.
class PyFastBeamPort : public fastbeam::FastBeamPort {
public:
    explicit PyFastBeamPort(py::object driver) : driver_(std::move(driver)) {}
    RetType callEntry(std::string_view name, const Value& arg,
                      std::optional<double> user_delay) override {
        py::object entry = attrOf(driver_, textToPython(name));
        const py::tuple args = arg.isNone() ? py::tuple() : py::make_tuple(toPython(arg));
        py::dict kwargs;
        if (user_delay) kwargs["user_delay"] = *user_delay;
        return retTypeFrom(callPython(entry, args, kwargs), name);
    }
    RetType reboot() override { return retTypeFrom(methodOf(driver_, "_reboot")(), "_reboot"); }
    void recordExternalControl(bool enabled) override {
        setAttrOf(driver_, "external_control_enabled", enabled ? Py_True : Py_False);
    }

private:
    py::object driver_;
};

py::object runPatternWrite(const py::object& func, const py::args& args, const py::kwargs& kwargs) {
    if (args.empty()) {
        throw TypeError(strOf(attrOf(func, "__name__")) +
                        "() missing 1 required positional argument: 'self'");
    }
    PyFastBeamPort port(py::reinterpret_borrow<py::object>(args[0]));
    return fastbeam::withPatternMemoryWrite<py::object>(
        port, [&] { return callPython(func, args, kwargs); });
}

// `_require_beam_pattern_setup(func)`: func runs inside the pattern-memory write procedure;
// the wrapper shows func's name, documentation and signature.
struct PatternWriteWrapper : DecoratedFunction {};

void bindDecorator(py::module_& m) {
    bindMethodDecorator<PatternWriteWrapper>(
        m, "_PatternWriteWrapper", "_require_beam_pattern_setup", kModule,
        [](const PatternWriteWrapper& w, const py::args& args, const py::kwargs& kwargs) {
            return runPatternWrite(w.func, args, kwargs);
        });
}

// The body of a plain Python class, so a driver mixes it in beside Device: RapidSteerer keeps
// no C++ state of its own, and its operations reach the driver through its Python attributes.
py::dict steererNamespace() {
    py::dict ns;
    ns["__module__"] = kModule;
    ns["__qualname__"] = "RapidSteerer";
    ns["__doc__"] = docs::fastbeam::rapidSteerer;
    ns["_beam_pattern_mgr"] = py::none();
    ns["external_control_enabled"] = false;
    // No instance dictionary of its own: a bound driver takes this class as a base after it is
    // made, and a Python subclass of that driver with __slots__ would otherwise inherit the
    // dictionary's offset without its layout, so the collector and attribute lookups read the
    // C++ part as a dictionary. Subclasses made the usual way still get their dictionary.
    ns["__slots__"] = py::tuple();
    return ns;
}

void bindSteererOperations(py::object& cls) {
    auto method = [&](const char* name, auto&& f, auto... extra) {
        setAttrOf(cls, name,
                  py::cpp_function(std::forward<decltype(f)>(f), py::name(name), py::is_method(cls),
                                   extra...));
    };
    py::object builtins = py::module_::import("builtins");
    cls.attr("beam_pattern_mgr") =
        builtins.attr("property")(py::cpp_function(
                                      [](const py::object& self) {
                                          py::object mgr = attrOf(self, "_beam_pattern_mgr");
                                          if (mgr.is_none()) {
                                              mgr = methodOf(self, "_create_beam_pattern_mgr")();
                                              setAttrOf(self, "_beam_pattern_mgr", mgr);
                                          }
                                          return mgr;
                                      },
                                      py::name("beam_pattern_mgr")),
                                  py::none(), py::none(), docs::fastbeam::beamPatternMgr);
    method("_fbs_cmd_dict", [](const py::object&) {
        py::dict out;
        for (const auto& [name, entry] : fastbeam::fbsCmdDict()) {
            out[textToPython(name)] = py::make_tuple(entry.word, enums::member(entry.rsp));
        }
        return out;
    });
    method(
        "getFastParallelMode",
        [](const py::object& self) {
            PyFastBeamPort port(self);
            return fastbeam::getFastParallelMode(port);
        },
        docs::fastbeam::getFastParallelMode);
    method(
        "setFastParallelMode",
        [](const py::object& self, const Value& toEnable, const Value& fbs_mode) {
            PyFastBeamPort port(self);
            return fastbeam::setFastParallelMode(port, toEnable, fbs_mode);
        },
        py::arg("toEnable"), py::arg("fbs_mode") = enums::member(FBSMode::FULL_GAIN_PHASE),
        docs::fastbeam::setFastParallelMode);
    method(
        "eraseFastBeamConfig",
        [](const py::object& self) {
            PyFastBeamPort port(self);
            return fastbeam::eraseFastBeamConfig(port);
        },
        docs::fastbeam::eraseFastBeamConfig);
    method(
        "syncFastBeamConfig",
        [](const py::object& self) {
            PyFastBeamPort port(self);
            return fastbeam::withPatternMemoryWrite<py::object>(
                port, [&] { return methodOf(self, "_reboot")(); });
        },
        docs::fastbeam::syncFastBeamConfig);
    for (const std::string& name : kAbstract) {
        cls.attr(name.c_str()) = py::cpp_function(
            [name](const py::args&, const py::kwargs&) -> py::object {
                throw NotImplementedError(name + " is defined by each driver");
            },
            py::name(name.c_str()), py::is_method(cls),
            docs::fastbeam::lookup(docs::fastbeam::abstractDocs, name));
    }
}

// Every subclass checks, when instantiated, that it defines the six abstract operations. A
// driver lists Device first, whose __new__ would come before one of ours, so each subclass
// gets the check in its own dict.
void bindAbstractCheck(py::object& cls) {
    py::object builtins = py::module_::import("builtins");
    py::object interface = cls;
    // Held for the module's lifetime, like the class itself.
    auto* checked_new = new py::object();
    *checked_new = builtins.attr("staticmethod")(py::cpp_function(
        [interface, checked_new](const py::object& type, const py::args&, const py::kwargs&) {
            refuseAbstract(type, interface, kAbstract);
            const py::tuple mro = tupleOf(attrOf(type, "__mro__"));
            for (py::handle base : mro) {
                py::object own = methodOf(attrOf(base, "__dict__"), "get")("__new__");
                if (!own.is_none() && !own.is(*checked_new)) return methodOf(base, "__new__")(type);
            }
            throw TypeError("no __new__ to call");
        },
        py::name("__new__")));
    cls.attr("__new__") = *checked_new;
    cls.attr("__init_subclass__") = builtins.attr("classmethod")(py::cpp_function(
        [checked_new](const py::object& sub, const py::kwargs&) {
            if (!containsOf(attrOf(sub, "__dict__"), py::str("__new__"))) {
                setAttrOf(sub, "__new__", *checked_new);
            }
        },
        py::name("__init_subclass__")));
}

}  // namespace

void registerRapidSteerer(py::module_& m) {
    py::object builtins = py::module_::import("builtins");
    py::object cls = builtins.attr("type")("RapidSteerer", py::make_tuple(builtins.attr("object")),
                                           steererNamespace());
    bindSteererOperations(cls);
    bindAbstractCheck(cls);
    m.attr("RapidSteerer") = cls;
    bindDecorator(m);
}

}  // namespace orv::binding
