/*
 * Binds the fast-beam entry classes to Python and lets Python subclasses of BasePattern serve in
 * the C++ tables. Registration stores the class objects in bound(); kindFromPython later turns a
 * class into the PatternKind a table makes entries through, and classOf turns it back. For a
 * Python class, PyPatternKind calls its create and from_dict, and PyBasePattern forwards updates
 * and serialising to its methods. Field access on C++ entries drops the GIL first, since waiting
 * for a table's lock while holding it could deadlock. The angle classes have to be in the module
 * before registration, and the base class before the two entry classes.
 */
#include "orv/drivers/fastbeam/lobe_shapes.hpp"

#include <pybind11/stl.h>

#include "drivers/fastbeam/fastbeam_docs.hpp"
#include "drivers/fastbeam/pattern_binding.hpp"
#include "host_calls/python_call.hpp"
#include "objects/kept_objects.hpp"
#include "objects/plain_pickling.hpp"
#include "orv/drivers/fastbeam/fastbeam_enums.hpp"
#include "orv/pysem/errors.hpp"
#include "register.hpp"
#include "shared_types/py_enums.hpp"
#include "support/gil.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace fastbeam = orv::drivers::fastbeam;

namespace {

using fastbeam::BasePattern;
using fastbeam::OptionalAngle;
using fastbeam::QuarnCoraFBSPattern;
using fastbeam::QuarnCoraTDBSPattern;

// Written onto each class as __module__. Pickle stores a class by module and name, so this path
// has to be importable and has to expose the classes.
constexpr const char* kModule = "orvcore.qexdev.modules.lobe_shapes";

// The refusals a host entry raises reach the tables as the core's own, so they become
// results there exactly as a C++ entry's would; other errors pass through unchanged.
template <class F>
auto translated(F&& f) -> decltype(f()) {
    // Tables treat refusals as results only when they arrive as core errors. A ValueError raised
    // by a Python entry is rethrown as the core's ValueError with the same text; a RuntimeError
    // matches no test and goes on as the PythonError it was.
    try {
        return f();
    } catch (const PythonError& e) {
        const std::string text = e.what();
        if (e.matches(PyExc_KeyError)) {
            // The key is taken from the exception's args, because the text of a Python KeyError is
            // the key's repr: for KeyError("config_id") the text has quotes around the name, the
            // key has none. A KeyError raised without arguments gives an empty Value.
            const py::tuple args = tupleOf(attrOf(e.value(), "args"));
            Value key = args.empty() ? Value() : fromPython(args[0]);
            throw KeyError(text, std::move(key));
        }
        if (e.matches(PyExc_ValueError)) throw ValueError(text);
        if (e.matches(PyExc_IndexError)) throw IndexError(text);
        if (e.matches(PyExc_TypeError)) throw TypeError(text);
        throw;
    }
}

// Lets a Python class derived from BasePattern serve as an entry type.
class PyBasePattern : public BasePattern, public py::trampoline_self_life_support {
public:
    // The core can call this with the GIL released, so it is taken before any Python lookup. A
    // subclass without update_element falls back to the base, which raises. Refusals go through
    // translated, so that the table can turn them into results.
    void updateElement(const Dict& named) override {
        orv::binding::GilHeld gil;
        py::function impl =
            py::get_override(static_cast<const BasePattern*>(this), "update_element");
        if (!impl) return BasePattern::updateElement(named);
        const py::dict kwargs = dictOf(toPython(Value(named)));
        translated([&] { callPythonWith(impl, **kwargs); });
    }
    // Errors raised by the Python method are not translated here, unlike in updateElement. The
    // returned value is checked because the core goes on to use it as a Dict; a subclass that
    // returns a list gets a TypeError.
    Dict serialize() const override {
        orv::binding::GilHeld gil;
        py::function impl = py::get_override(static_cast<const BasePattern*>(this), "serialize");
        if (!impl) return BasePattern::serialize();
        Value out = fromPython(callPython(impl, py::tuple()));
        if (!out.isDict()) throw TypeError("serialize() must return a dict");
        return out.asDict();
    }
};

constexpr const char* kReadsTheClass = "a look at the entry type's names";

// Lets a table use a Python class as it uses a C++ entry kind. The class methods create and
// from_dict are looked up on each call, so replacing one on the class takes effect at once.
class PyPatternKind : public fastbeam::PatternKind, public KeepsHostObjects {
public:
    // The handle lets the class go under the GIL, wherever the kind goes.
    explicit PyPatternKind(py::object cls)
        : cls_(std::make_shared<PyObjectHandle>(std::move(cls))) {}
    // A keeper calls these with its lock held and the GIL released: they read the class's own
    // names, which runs none of the application's code.
    std::string name() const override {
        orv::binding::GilHeld gil(kReadsTheClass);
        return strOf(attrOf(cls(), "__name__"));
    }
    std::string qualifiedName() const override {
        orv::binding::GilHeld gil(kReadsTheClass);
        // name() takes the GIL again while it is held here, so GilHeld has to nest. A class Entry
        // in module lab.shapes gives "lab.shapes.Entry".
        return strOf(attrOf(cls(), "__module__")) + "." + name();
    }
    std::shared_ptr<BasePattern> create(std::int64_t id) const override {
        orv::binding::GilHeld gil;
        // The check in entryOf sits outside translated, since its TypeError is already a core
        // error. The GIL stays held until the return, because the temporary Python object is
        // released there.
        return entryOf(translated([&] { return methodOf(cls(), "create")(id); }), "create");
    }
    std::shared_ptr<BasePattern> fromDict(const Value& data) const override {
        orv::binding::GilHeld gil;
        return entryOf(translated([&] { return methodOf(cls(), "from_dict")(toPython(data)); }),
                       "from_dict");
    }
    const py::object& cls() const { return cls_->object(); }
    // The class is the only Python object held here. A further handle added as a member has to be
    // given to the walk as well.
    void walkKept(KeptWalk& walk) const override { walk.handle(cls_); }

private:
    // Checks what a Python class handed back before the cast, so that a create returning None is
    // reported as "create() must return a BasePattern entry" and not as a failed cast.
    static std::shared_ptr<BasePattern> entryOf(const py::object& made, const char* how) {
        if (!isInstanceOf<BasePattern>(made)) {
            throw TypeError(std::string(how) + "() must return a BasePattern entry");
        }
        return made.cast<std::shared_ptr<BasePattern>>();
    }

    std::shared_ptr<PyObjectHandle> cls_;
};

// Empty until the register functions below have run. The two angle classes build the Python values
// of the angle properties; the other three are what entry types are compared with.
struct BoundClasses {
    py::object base, fbs, tdbs, thetaPhi, azEl;
};

BoundClasses& bound() {
    // Never deleted: a destructor run at process exit would drop Python references when the
    // interpreter may already be gone.
    static auto* b = new BoundClasses();  // module-lifetime borrowed classes
    return *b;
}

// A C++ entry's fields are guarded by the lock of the table holding it, whose holder may
// need the GIL (to log, or to run a host entry type): they are read and written with the GIL
// released.
template <class F>
auto released(F&& f) {
    // The callable runs without the GIL and must neither touch nor return a Python object. Callers
    // fetch a plain C++ value here and convert it after the GIL is back.
    orv::binding::GilReleased release;
    return f();
}

// The guard covers only the C++ call itself; pybind11 converts the arguments before it and the
// result after it, both with the GIL held. That makes it fit for accessors that take and return
// plain values.
template <class F>
py::cpp_function releasing(F&& f) {
    return py::cpp_function(std::forward<F>(f), py::call_guard<orv::binding::GilReleased>());
}

// Calls a Python class, so it must run with the GIL held, outside released. The pair (30, 45) with
// ThetaPhiAngle as the record gives ThetaPhiAngle(30, 45); an unset angle gives None.
py::object angleToPython(const OptionalAngle& angle, const py::object& record) {
    if (!angle) return py::none();
    return callPythonWith(record, toPython(angle->first), toPython(angle->second));
}

// The form used for pickling: a plain tuple such as (30, 45), which does not tie the saved state
// to the angle classes. The entry's constructor has to accept it in that form.
Value angleValue(const OptionalAngle& angle) {
    return angle ? Value::tuple({angle->first, angle->second}) : Value();
}

// The values of an entry's fields, in the order its constructor takes them.
template <class... Values>
py::tuple valuesToPython(const Values&... values) {
    return py::make_tuple(toPython(values)...);
}

// update_element's arguments by position or by name, as Python would bind them to the
// entry's parameter list.
template <std::size_t N>
Dict namedArgs(const py::args& args, const py::kwargs& kwargs,
               const std::array<const char*, N>& names) {
    // Has to come before the loop, which would otherwise read names past its end. With the names
    // freq, theta_phi_deg and az_el_deg, the call update_element(27000000, az_el_deg=a) gives freq
    // and az_el_deg, and a fourth positional argument is refused here.
    if (args.size() > N) {
        throw TypeError("update_element() takes at most " + std::to_string(N) + " arguments (" +
                        std::to_string(args.size()) + " given)");
    }
    Dict named;
    for (std::size_t i = 0; i < args.size(); ++i) named.set(names[i], fromPython(args[i]));
    for (auto [key, value] : kwargs) {
        Value k = fromPython(key);
        // Catches update_element(27000000, freq=28000000), where one field is given twice. An
        // unknown name is not tested here; it passes on to the entry's own updateElement.
        if (named.contains(k)) {
            throw TypeError("update_element() got multiple values for argument " + reprOf(key));
        }
        named.set(std::move(k), fromPython(value));
    }
    return named;
}

// Binds what both C++ entry kinds share. Entry has to supply kUpdateNames, whose order fixes what
// positional arguments mean, along with updateElement, serialize, fromDict, create and equals.
template <class Entry, class Cls>
void bindCommon(Cls& cls, const docs::fastbeam::EntryDocs& doc) {
    cls.def(
        "update_element",
        [](Entry& e, const py::args& args, const py::kwargs& kwargs) {
            // The arguments are turned into core values while the GIL is held; the update then
            // runs without it and works on that copy alone.
            const Dict named = namedArgs(args, kwargs, Entry::kUpdateNames);
            released([&] { e.updateElement(named); });
        },
        doc.update);
    cls.def(
        "serialize", [](const Entry& e) { return Value(e.serialize()); },
        py::call_guard<orv::binding::GilReleased>(), doc.serialize);
    cls.def_static("from_dict", &Entry::fromDict, py::arg("data"), doc.fromDict);
    cls.def_static("create", &Entry::create, py::arg("config_id"), doc.create);
    cls.def(
        "__eq__",
        [](const Entry& e, const py::object& other) -> py::object {
            // NotImplemented lets Python try the other operand and then fall back to identity, so
            // comparing an entry with 5 gives False and no error.
            if (!isInstanceOf<BasePattern>(other))
                return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            // A reference into the other entry, which stays alive during the comparison because
            // the argument holds its Python object.
            const auto& theirs = other.cast<const BasePattern&>();
            return py::cast(released([&] { return e.equals(theirs); }));
        },
        py::is_operator());
    // With no hash, an entry cannot be a dict key or a set member. A hash based on values would
    // change with the fields and lose the entry inside the container.
    cls.attr("__hash__") = py::none();  // mutable records
}

std::string fieldsRepr(const py::handle& self, std::initializer_list<const char*> fields) {
    // Uses the name of the object's actual type, so a Python subclass shows its own name. The
    // output has the shape Entry(config_id=3, enable=True).
    std::string out = strOf(attrOf(py::type::handle_of(self), "__qualname__")) + "(";
    bool first = true;
    for (const char* f : fields) {
        out += (first ? "" : ", ") + std::string(f) + "=" + reprOf(attrOf(self, f));
        first = false;
    }
    return out + ")";
}

void bindBase(py::module_& m) {
    py::class_<BasePattern, PyBasePattern, py::smart_holder> cls(m, "BasePattern");
    cls.attr("__module__") = kModule;
    cls.doc() = docs::fastbeam::basePattern;
    // Even a plain BasePattern() is built as PyBasePattern, so the core's virtual calls can reach
    // methods defined in Python.
    cls.def(py::init_alias<>());
    cls.def(
        "update_element",
        [](BasePattern& e, const py::args&, const py::kwargs&) {
            // The qualified call avoids virtual dispatch. A subclass calling
            // super().update_element() would otherwise be sent back through the trampoline towards
            // its own override. The arguments are dropped because the base refuses in any case.
            e.BasePattern::updateElement(Dict());
        },
        docs::fastbeam::updateElement);
    cls.def(
        "serialize", [](const BasePattern& e) { return Value(e.BasePattern::serialize()); },
        docs::fastbeam::serialize);
    cls.def_static(
        "from_dict", [](const Value& data) { BasePattern::fromDict(data); }, py::arg("data"),
        docs::fastbeam::fromDict);
    cls.def_static(
        "create", [](const Value& beam_id) { BasePattern::create(beam_id); }, py::arg("beam_id"),
        docs::fastbeam::create);
    cls.def("validate", &BasePattern::validate, docs::fastbeam::validate);
    // The base holds nothing of its own: a subclass's fields and slots are its state.
    bindPlainPickling(
        cls, "BasePattern", [](const py::object&) { return py::tuple(); },
        [](const py::tuple&) {
            // Unpickling has to build the trampoline type too, for the same reason as the
            // constructor; a bare BasePattern would not forward to Python overrides.
            return std::shared_ptr<BasePattern>(std::make_shared<PyBasePattern>());
        });
    bound().base = cls;
    // Entries cross in results as the class they were made as, the same Python object for as
    // long as it lives.
    registerNativeBase<BasePattern>(cls);
}

void bindPhaseEntry(py::module_& m) {
    py::class_<QuarnCoraFBSPattern, BasePattern, py::smart_holder> cls(m, "QuarnCoraFBSPattern");
    cls.attr("__module__") = kModule;
    cls.doc() = docs::fastbeam::fbsPattern;
    cls.def(py::init([](Value config_id, Value mode, const Value& freq, const Value& theta_phi_deg,
                        const Value& az_el_deg) {
                return std::make_shared<QuarnCoraFBSPattern>(std::move(config_id), std::move(mode),
                                                             freq, theta_phi_deg, az_el_deg);
            }),
            py::arg("config_id"), py::arg("mode"), py::arg("freq"),
            py::arg("theta_phi_deg") = py::none(), py::arg("az_el_deg") = py::none());
    using E = QuarnCoraFBSPattern;
    cls.def_property("config_id", releasing(&E::configId), releasing(&E::setConfigId),
                     docs::fastbeam::fbsConfigId);
    cls.def_property("mode", releasing(&E::mode), releasing(&E::setMode), docs::fastbeam::fbsMode);
    cls.def_property("freq", releasing(&E::freq), releasing(&E::setFreq), docs::fastbeam::fbsFreq);
    // Both angle properties work in two steps: copy the pair with the GIL released, then build the
    // Python object with it held. The plain releasing() form would call Python without the GIL.
    cls.def_property(
        "theta_phi_deg",
        [](const E& e) {
            return angleToPython(released([&] { return e.thetaPhiDeg(); }), bound().thetaPhi);
        },
        releasing(&E::setThetaPhiDeg), docs::fastbeam::fbsThetaPhi);
    cls.def_property(
        "az_el_deg",
        [](const E& e) {
            return angleToPython(released([&] { return e.azElDeg(); }), bound().azEl);
        },
        releasing(&E::setAzElDeg), docs::fastbeam::fbsAzEl);
    bindCommon<QuarnCoraFBSPattern>(cls, docs::fastbeam::fbsEntry);
    cls.def("__repr__", [](const py::object& self) {
        return fieldsRepr(self, {"config_id", "mode", "freq", "theta_phi_deg", "az_el_deg"});
    });
    bindPlainPickling(
        cls, "QuarnCoraFBSPattern",
        [](const py::object& self) {
            const auto& e = self.cast<const E&>();
            // One call fetches the whole record. Five separate getters would let another thread
            // change the entry between two of them.
            const E::Fields f = released([&] { return e.fields(); });
            return valuesToPython(f.configId, f.mode, f.freq, angleValue(f.thetaPhi),
                                  angleValue(f.azEl));
        },
        [](const py::tuple& saved) {
            // The five positions match the tuple saved above. Going through the constructor
            // applies its range checks again, so a saved value out of range raises and makes no
            // entry.
            return std::make_shared<E>(fromPython(saved[0]), fromPython(saved[1]),
                                       fromPython(saved[2]), fromPython(saved[3]),
                                       fromPython(saved[4]));
        });
    bound().fbs = cls;
}

void bindGainEntry(py::module_& m) {
    py::class_<QuarnCoraTDBSPattern, BasePattern, py::smart_holder> cls(m, "QuarnCoraTDBSPattern");
    cls.attr("__module__") = kModule;
    cls.doc() = docs::fastbeam::tdbsPattern;
    cls.def(py::init([](Value config_id, const Value& com_gain_db, Value enable,
                        const Value& ele_gain_db) {
                return std::make_shared<QuarnCoraTDBSPattern>(std::move(config_id), com_gain_db,
                                                              std::move(enable), ele_gain_db);
            }),
            py::arg("config_id"), py::arg("com_gain_db") = 0, py::arg("enable") = true,
            py::arg("ele_gain_db") = 0);
    using E = QuarnCoraTDBSPattern;
    cls.def_property("config_id", releasing(&E::configId), releasing(&E::setConfigId),
                     docs::fastbeam::tdbsConfigId);
    cls.def_property("com_gain_db", releasing(&E::comGainDb), releasing(&E::setComGainDb),
                     docs::fastbeam::tdbsComGain);
    cls.def_property("enable", releasing(&E::enable), releasing(&E::setEnable),
                     docs::fastbeam::tdbsEnable);
    cls.def_property("ele_gain_db", releasing(&E::eleGainDb), releasing(&E::setEleGainDb),
                     docs::fastbeam::tdbsEleGain);
    bindCommon<QuarnCoraTDBSPattern>(cls, docs::fastbeam::tdbsEntry);
    cls.def("__repr__", [](const py::object& self) {
        return fieldsRepr(self, {"config_id", "com_gain_db", "enable", "ele_gain_db"});
    });
    bindPlainPickling(
        cls, "QuarnCoraTDBSPattern",
        [](const py::object& self) {
            const auto& e = self.cast<const E&>();
            const E::Fields f = released([&] { return e.fields(); });
            // Follows the constructor's order, not that of serialize(). On loading, position 2 is
            // read as enable, so a reordering has to be made on both sides.
            return valuesToPython(f.configId, f.comGain, f.enable, f.eleGain);
        },
        [](const py::tuple& saved) {
            return std::make_shared<E>(fromPython(saved[0]), fromPython(saved[1]),
                                       fromPython(saved[2]), fromPython(saved[3]));
        });
    bound().tdbs = cls;
}

}  // namespace

namespace patterns {

std::shared_ptr<const fastbeam::PatternKind> kindFromPython(const py::object& cls) {
    if (cls.is_none()) return nullptr;
    // The built-in kinds are matched by identity. A Python subclass of QuarnCoraFBSPattern
    // therefore goes on to PyPatternKind, and its own create and from_dict are used.
    if (cls.is(bound().fbs)) return fastbeam::patternKind<QuarnCoraFBSPattern>();
    if (cls.is(bound().tdbs)) return fastbeam::patternKind<QuarnCoraTDBSPattern>();
    // The type test comes first, because PyObject_IsSubclass raises its own error for something
    // that is not a class; an instance passed by mistake gets the message below.
    if (!PyType_Check(cls.ptr()) ||
        !throughGate([&] { return PyObject_IsSubclass(cls.ptr(), bound().base.ptr()); })) {
        throw TypeError("an entry type must be a BasePattern class, not " + reprOf(cls));
    }
    return std::make_shared<const PyPatternKind>(cls);
}

py::object classOf(const std::shared_ptr<const fastbeam::PatternKind>& kind) {
    if (!kind) return py::none();
    if (auto* host = dynamic_cast<const PyPatternKind*>(kind.get())) return host->cls();
    if (kind == fastbeam::patternKind<QuarnCoraFBSPattern>()) return bound().fbs;
    // Anything not matched above is reported as the gain entry class. A third C++ kind needs its
    // own test before this line.
    return bound().tdbs;
}

}  // namespace patterns

void registerLobeShapes(py::module_& m) {
    for (const EnumType* type : fastbeam::fastBeamEnumTypes()) {
        py::object cls = enums::registerType(m, *type);
        // An enum without a row in enumDocs gets a null pointer, which pybind11 converts to None,
        // so its __doc__ is then empty.
        cls.attr("__doc__") = docs::fastbeam::lookup(docs::fastbeam::enumDocs, type->name);
    }
    // Read from the module, so ThetaPhiAngle and AzElAngle must be registered earlier; a missing
    // one raises here during import.
    bound().thetaPhi = m.attr("ThetaPhiAngle");
    bound().azEl = m.attr("AzElAngle");
    bindBase(m);
    bindPhaseEntry(m);
    bindGainEntry(m);
}

}  // namespace orv::binding
