/*
 * Builds the Python classes for the public angle, beamformer and RIS records, puts them on the
 * module, and carries four of them to and from the core. registerRecords makes the classes first,
 * then registers a pair of converters for each angle and beamformer class, which read those
 * classes back from the module. The RIS classes get no converters: a TypedDict instance is a plain
 * dict at run time. angleArgument relies on the class handles filled in at the end of that
 * registration, so registerRecords has to run before it.
 */
#include "host_calls/python_call.hpp"
#include "orv/base/public_records.hpp"
#include "register.hpp"
#include "shared_types/public_records.hpp"
#include "shared_types/shared_docs.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace {

// Pickle finds a class by its module and name, so the records must be reachable under this path
// for their instances to load again.
constexpr const char* kModule = "orvcore.QEXPublic";

// Angle pairs behave as tuples (unpacking, indexing) with named fields, in degrees.
py::object namedTuple(const char* name, py::list fields) {
    return callPythonWith(attrOf(importModule("collections"), "namedtuple"), name, fields,
                          py::arg("module") = kModule);
}

py::object dataclass(const char* name, py::list fields) {
    py::object cls =
        callPythonWith(attrOf(importModule("dataclasses"), "make_dataclass"), name, fields);
    // The standard library creates the class, so without this it would not carry the public
    // module's name.
    setAttrOf(cls, "__module__", py::cast(kModule));
    return cls;
}

// Mapping records read by key; the optional keys may be left out.
py::object typedDict(const char* name, py::dict fields) {
    // With total false every key is optional, so a dict holding only "distance" still fits
    // RIS_Dir.
    py::object cls = callPythonWith(attrOf(importModule("typing"), "TypedDict"), name, fields,
                                    py::arg("total") = false);
    setAttrOf(cls, "__module__", py::cast(kModule));
    return cls;
}

py::object field(const char* name, py::handle type) { return py::make_tuple(name, type); }

// The record class with its docstring, and its named fields' ones.
py::object documented(py::object cls, const char* doc,
                      std::initializer_list<std::pair<const char*, const char*>> fields = {}) {
    setAttrOf(cls, "__doc__", py::cast(doc));
    // Works for namedtuples, whose fields are descriptors on the class with a writable docstring.
    // A dataclass field without a plain default leaves no class attribute to document, so the
    // dataclasses pass no list here.
    for (const auto& [name, field_doc] : fields) {
        setAttrOf(attrOf(cls, name), "__doc__", py::cast(field_doc));
    }
    return cls;
}

struct RecordClasses {
    py::handle azEl, thetaPhi;
};
RecordClasses& classes() {
    static RecordClasses held;  // the module keeps the classes alive
    return held;
}

Value attr(py::handle obj, const char* name) { return fromPython(attrOf(obj, name)); }

// The cast is unchecked: T must be the type whose typeid the calling converter was registered
// under.
template <class T>
const T& held(const ObjectHandle& h) {
    return *static_cast<const NativeObject<T>&>(h).object();
}

// The core's records cross as the host's own classes, built from their fields.
void registerRecordConversions(py::module_& m) {
    // Towards Python the fields go by position, so their order must match the one given when the
    // class was made; swapped, azimuth and elevation would trade places without an error. Towards
    // the core they are read by name.
    registerNativeType(
        typeid(AzElAngle), m.attr("AzElAngle"),
        [cls = m.attr("AzElAngle")](const ObjectHandle& h) {
            const auto& a = held<AzElAngle>(h);
            return callPythonWith(cls, toPython(a.azimuth), toPython(a.elevation));
        },
        [](py::handle obj) {
            return recordValue(AzElAngle{attr(obj, "azimuth"), attr(obj, "elevation")}).asObject();
        });
    registerNativeType(
        typeid(ThetaPhiAngle), m.attr("ThetaPhiAngle"),
        [cls = m.attr("ThetaPhiAngle")](const ObjectHandle& h) {
            const auto& a = held<ThetaPhiAngle>(h);
            return callPythonWith(cls, toPython(a.theta), toPython(a.phi));
        },
        [](py::handle obj) {
            return recordValue(ThetaPhiAngle{attr(obj, "theta"), attr(obj, "phi")}).asObject();
        });
    registerNativeType(
        typeid(BFICICConfig), m.attr("BFICICConfig"),
        [cls = m.attr("BFICICConfig")](const ObjectHandle& h) {
            const auto& c = held<BFICICConfig>(h);
            return callPythonWith(cls, toPython(c.enable), toPython(c.com_gain_db),
                                  toPython(c.ele_gain_db), toPython(c.phase_deg));
        },
        [](py::handle obj) {
            return recordValue(BFICICConfig{attr(obj, "enable"), attr(obj, "com_gain_db"),
                                            attr(obj, "ele_gain_db"), attr(obj, "phase_deg")})
                .asObject();
        });
    registerNativeType(
        typeid(BFICConfig), m.attr("BFICConfig"),
        [cls = m.attr("BFICConfig")](const ObjectHandle& h) {
            const auto& c = held<BFICConfig>(h);
            return callPythonWith(cls, toPython(c.tx), toPython(c.rx));
        },
        [](py::handle obj) {
            return recordValue(BFICConfig{attr(obj, "tx"), attr(obj, "rx")}).asObject();
        });
    // Borrowed handles, null until this point; the attributes must already be on the module.
    classes() = {m.attr("AzElAngle"), m.attr("ThetaPhiAngle")};
}

// The factory gives each instance its own dict, so filling tx on one BFICConfig leaves the others
// alone. dataclasses refuses a plain dict as a default with ValueError.
py::object dictField(const char* name) {
    const py::object dict_type = attrOf(importModule("builtins"), "dict");
    return py::make_tuple(name, dict_type,
                          callPythonWith(attrOf(importModule("dataclasses"), "field"),
                                         py::arg("default_factory") = dict_type));
}

}  // namespace

void registerRecords(py::module_& m) {
    // These types serve as annotations only; neither dataclasses nor TypedDict checks values
    // against them.
    py::object any = py::module_::import("typing").attr("Any");
    py::object flt = py::module_::import("builtins").attr("float");
    py::object tup = py::module_::import("builtins").attr("tuple");
    py::object integer = py::module_::import("builtins").attr("int");
    m.attr("AzElAngle") =
        documented(namedTuple("AzElAngle", py::list(py::make_tuple("azimuth", "elevation"))),
                   docs::shared::azElAngle,
                   {{"azimuth", docs::shared::azimuth}, {"elevation", docs::shared::elevation}});
    m.attr("ThetaPhiAngle") = documented(
        namedTuple("ThetaPhiAngle", py::list(py::make_tuple("theta", "phi"))),
        docs::shared::thetaPhiAngle, {{"theta", docs::shared::theta}, {"phi", docs::shared::phi}});
    m.attr("BFICICConfig") = documented(
        dataclass("BFICICConfig",
                  py::list(py::make_tuple(field("enable", any), field("com_gain_db", any),
                                          field("ele_gain_db", any), field("phase_deg", any)))),
        docs::shared::bficIcConfig);
    m.attr("BFICConfig") = documented(
        dataclass("BFICConfig", py::list(py::make_tuple(dictField("tx"), dictField("rx")))),
        docs::shared::bficConfig);
    py::dict ris_dir;
    ris_dir["angle"] = tup;
    ris_dir["distance"] = flt;
    m.attr("RIS_Dir") = documented(typedDict("RIS_Dir", ris_dir), docs::shared::risDir);
    py::dict module_config;
    module_config["central_freq_mhz"] = integer;
    module_config["module"] = any;
    module_config["module_mn"] = any;
    module_config["module_rotate"] = any;
    m.attr("RIS_ModuleConfig") =
        documented(typedDict("RIS_ModuleConfig", module_config), docs::shared::risModuleConfig);
    // Has to follow the assignments above, since it takes the classes from the module's
    // attributes.
    registerRecordConversions(m);
}

// AzElAngle(30, 10) becomes a record with azimuth 30 and elevation 10, while a bare (30, 10) goes
// through fromPython and carries no angle kind.
Value angleArgument(py::handle obj) {
    // Angle records are tuples, which the value model takes as plain tuples; an operation
    // that tells the two kinds apart needs the record itself.
    if (isInstanceOf(obj, classes().azEl)) {
        return recordValue(AzElAngle{attr(obj, "azimuth"), attr(obj, "elevation")});
    }
    if (isInstanceOf(obj, classes().thetaPhi)) {
        return recordValue(ThetaPhiAngle{attr(obj, "theta"), attr(obj, "phi")});
    }
    return fromPython(obj);
}

}  // namespace orv::binding
