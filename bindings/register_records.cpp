/*
 * Builds the module's record types at run time by calling Python's own factories (namedtuple,
 * make_dataclass, TypedDict), so they are ordinary Python classes with no C++ type behind them.
 * Small helpers wrap each factory and give every class the same public module name;
 * registerRecords then describes the fields and stores each result on the module.
 */
#include "register.hpp"

namespace orv::binding {

namespace {

constexpr const char* kModule = "orvcore.QEXPublic";

// Angle pairs behave as tuples (unpacking, indexing) with named fields, in degrees.
py::object namedTuple(const char* name, py::list fields) {
    return py::module_::import("collections")
        .attr("namedtuple")(name, fields, py::arg("module") = kModule);
}

py::object dataclass(const char* name, py::list fields) {
    // A bare (name, type) pair makes a required constructor argument, and the list order is the
    // positional order.
    py::object cls = py::module_::import("dataclasses").attr("make_dataclass")(name, fields);
    // Set afterwards because the class would otherwise name the module that made it; repr and
    // pickle read this attribute.
    cls.attr("__module__") = kModule;
    return cls;
}

// Mapping records read by key; the optional keys may be left out.
py::object typedDict(const char* name, py::dict fields) {
    // With total=False no key is required, and calling the class yields a plain dict whose
    // contents are not checked: RIS_Dir(distance=2.0) gives {"distance": 2.0}.
    py::object cls =
        py::module_::import("typing").attr("TypedDict")(name, fields, py::arg("total") = false);
    cls.attr("__module__") = kModule;
    return cls;
}

py::object field(const char* name, py::handle type) { return py::make_tuple(name, type); }

py::object dictField(const char* name) {
    py::object dc = py::module_::import("dataclasses");
    py::object dict_type = py::module_::import("builtins").attr("dict");
    // A factory gives each instance its own dict; dataclasses refuse a plain dict as default.
    // BFICConfig() therefore has tx == {} and rx == {}, not shared with other instances.
    return py::make_tuple(name, dict_type,
                          dc.attr("field")(py::arg("default_factory") = dict_type));
}

}  // namespace

void registerRecords(py::module_& m) {
    py::object any = py::module_::import("typing").attr("Any");
    py::object flt = py::module_::import("builtins").attr("float");
    py::object tup = py::module_::import("builtins").attr("tuple");
    py::object integer = py::module_::import("builtins").attr("int");
    m.attr("AzElAngle") = namedTuple("AzElAngle", py::list(py::make_tuple("azimuth", "elevation")));
    m.attr("ThetaPhiAngle") = namedTuple("ThetaPhiAngle", py::list(py::make_tuple("theta", "phi")));
    m.attr("BFICICConfig") =
        dataclass("BFICICConfig",
                  py::list(py::make_tuple(field("enable", any), field("com_gain_db", any),
                                          field("ele_gain_db", any), field("phase_deg", any))));
    m.attr("BFICConfig") =
        dataclass("BFICConfig", py::list(py::make_tuple(dictField("tx"), dictField("rx"))));
    py::dict ris_dir;
    ris_dir["angle"] = tup;
    ris_dir["distance"] = flt;
    m.attr("RIS_Dir") = typedDict("RIS_Dir", ris_dir);
    py::dict module_config;
    module_config["central_freq_mhz"] = integer;
    module_config["module"] = any;
    module_config["module_mn"] = any;
    module_config["module_rotate"] = any;
    m.attr("RIS_ModuleConfig") = typedDict("RIS_ModuleConfig", module_config);
}

}  // namespace orv::binding
