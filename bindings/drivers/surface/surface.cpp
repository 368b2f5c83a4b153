/*
 * Binds the surface family's RISController and its subclass RISRdtool, and re-exports the names
 * that Python code expects beside them. Most methods go through the driver kit's `op`; tables,
 * description helpers and pattern helpers are plain pybind11 members. Helpers that edit a module
 * description work on a core copy and then write it back into the caller's own dict. The
 * controller is registered before RISRdtool, which names it as its base.
 */
#include "drivers/driver_kit.hpp"
#include "drivers/surface/surface_docs.hpp"
#include "host_calls/python_call.hpp"
#include "orv/drivers/surface/ris_controller.hpp"
#include "orv/drivers/surface/ris_limits.hpp"
#include "orv/drivers/surface/ris_pattern_codec.hpp"
#include "orv/drivers/surface/ris_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "values/exact_str.hpp"

namespace {

namespace surface = orv::drivers::surface;
namespace doc = orv::binding::docs::surface;
using orv::binding::drivers::DriverBinding;
using surface::RISController;
using surface::RISRdtool;

// The type check must come first because reinterpret_borrow checks nothing. The result is the
// caller's own dict with one more reference, not a copy, so what writeBack stores there is visible
// to the caller.
py::dict dictArgument(const py::object& mod_info) {
    orv::binding::requireType(mod_info, &PyDict_Type, "mod_info");
    return py::reinterpret_borrow<py::dict>(mod_info);
}

// Makes a core-side copy. If the core throws while editing it, the caller's dict has not been
// touched.
orv::Dict editable(const py::dict& mod_info) { return orv::binding::fromPython(mod_info).asDict(); }

// The system edits the caller's description in place: each record keeps its identity. A dict
// subclass's own item access is Python code, as a record's update and the __del__ of the
// values a record lets go may be.
void writeBack(const py::dict& target, const orv::Dict& edited) {
    // Visits the edited keys only; a key found in the target alone stays as it is.
    for (std::size_t i = 0; i < edited.size(); ++i) {
        py::object key = orv::binding::toPython(edited.keyAt(i));
        py::object value = orv::binding::toPython(edited.valueAt(i));
        // None stands in for a missing key, which sends a new entry to the plain assignment below.
        py::object current =
            orv::binding::dictHas(target, key) ? orv::binding::itemOf(target, key) : py::none();
        // When old and new values are both dicts, the old one is emptied and refilled. With target
        // {1: A}, code that holds A elsewhere sees the new contents, and target[1] is still A.
        if (py::isinstance<py::dict>(current) && py::isinstance<py::dict>(value)) {
            auto record = py::reinterpret_borrow<py::dict>(current);
            // `current` keeps the record alive here, even if a dropped value's __del__ removes it
            // from the target. The new contents sit in `value`, a separate object, so clearing
            // loses nothing that is still needed.
            orv::binding::intoPython([&] { PyDict_Clear(record.ptr()); });
            // Called as a Python method so that a dict subclass's own update() takes part.
            orv::binding::methodOf(record, "update")(value);
        } else {
            // Used for new keys and where either side is not a dict; the old value is replaced,
            // not merged.
            orv::binding::setItemOf(target, key, value);
        }
    }
}

// Names the controller's module offers beside its classes.
void offerPackageNames(py::module_& module) {
    using orv::binding::drivers::reexport;
    // The whole module is offered under the name `ris_cal`, not a single name out of it.
    reexport(module, "ris_cal", "orvcore.qexdev.surface_phase_synth",
             orv::binding::drivers::kWholeModule);
    for (const char* name : {"RetType", "VER"}) reexport(module, name, "orvcore.QEXUtils");
    // The last argument is the name at the source: `_RspType` there appears as `RspType` here.
    reexport(module, "RspType", "orvcore.QEXUtils", "_RspType");
    for (const char* name : {"RetCode", "IPMode", "RIS_Dir", "RIS_ModuleConfig"}) {
        reexport(module, name, "orvcore.QEXPublic");
    }
    reexport(module, "Device", "orvcore.qexdev.device");
}

void bindTables(DriverBinding<RISController>& controller) {
    auto& cls = controller.cls();
    // The long names below are spelled as Python mangles them: `self.__size` inside class
    // RISController is looked up as `_RISController__size`. Changing the prefix would break such
    // access.
    cls.def_property_readonly("_dfu_support", &RISController::dfuSupport);
    cls.def_property_readonly("_RISController__freq_config",
                              [](const RISController& c) { return orv::Value(c.freqConfig()); });
    cls.def_property_readonly("_RISController__pattern",
                              [](const RISController& c) { return orv::Value(c.pattern()); });
    // Comes from the family's constants and not from the instance, so two controllers report the
    // same table. The size and row bytes below work the same way.
    cls.def_property_readonly("_RISController__freq_range",
                              [](const RISController&) { return surface::freqRangeTable(); });
    cls.def_property_readonly("_RISController__size",
                              [](const RISController&) { return surface::kPhysicalSize; });
    cls.def_property_readonly("_RISController__row_bytes", [](const RISController&) {
        // Divided as a double to match Python's `/`: a size of 20 would give 2.5, and an exact
        // multiple of 8 still reads as a float.
        return static_cast<double>(surface::kPhysicalSize) / 8;
    });
}

void bindDescriptionHelpers(DriverBinding<RISController>& controller) {
    auto& cls = controller.cls();
    // The defaults apply to Python callers only; the core method is handed both values explicitly.
    cls.def(
        "_createDefaultModuleInfo",
        [](RISController& c, const orv::Value& f_mhz, const orv::Value& keyed) {
            return c.createDefaultModuleInfo(f_mhz, keyed);
        },
        py::arg("f_mhz") = 28000, py::arg("package_include_mod_id") = true);
    cls.def(
        "_updateFreqConfig",
        [](RISController& c, const py::object& mod_info_arg) {
            // The checked dict is kept for the write-back, while the core edits the separate copy
            // made on the next line. writeBack must come last, as the edits exist only in the copy
            // until then.
            const py::dict mod_info = dictArgument(mod_info_arg);
            orv::Dict edited = editable(mod_info);
            c.updateFreqConfig(edited);
            writeBack(mod_info, edited);
        },
        py::arg("mod_info"));
    // Follows the same copy, edit and write-back steps, but also returns the dict. It is the very
    // object passed in, so the caller may use either.
    cls.def(
        "_update_features_config",
        [](RISController&, const py::object& mod_info_arg) {
            const py::dict mod_info = dictArgument(mod_info_arg);
            orv::Dict edited = editable(mod_info);
            RISController::updateFeaturesConfig(edited);
            writeBack(mod_info, edited);
            return mod_info;
        },
        py::arg("mod_info"));
    // The instance is ignored; the pattern depends on the size argument alone.
    cls.def(
        "_RISController__getDefaultPattern",
        [](RISController&, const orv::Value& size) { return surface::defaultPattern(size); },
        py::arg("size"));
}

void bindMemory(DriverBinding<RISController>& controller) {
    // Shared default for the optional module_number, so the core can tell an omitted module from a
    // given one.
    const py::object none = py::none();
    // Argument names are part of the Python interface, since callers may pass them by keyword;
    // `indexs` has to keep its spelling. LoadPatternFromMemory is a second name for
    // applyMemoryPatternToAnt, so a change to that method affects both.
    controller.op("getPort", &RISController::getPort, doc::getPort)
        .op("selectPort", &RISController::selectPort, py::arg("module_number"), doc::selectPort)
        .op("clearMemoryPatterns", &RISController::clearMemoryPatterns,
            py::arg("module_number") = none, doc::clearMemoryPatterns)
        .op("setMemoryPatterns", &RISController::setMemoryPatterns, py::arg("pattern_dict"),
            py::arg("override") = true, py::arg("module_number") = none, doc::setMemoryPatterns)
        .op("getMemoryPatterns", &RISController::getMemoryPatterns,
            py::arg("indexs") = orv::Value::list({0}), py::arg("module_number") = none,
            doc::getMemoryPatterns)
        .op("getMemoryPointer", &RISController::getMemoryPointer, py::arg("module_number") = none,
            doc::getMemoryPointer)
        .op("setMemoryPointer", &RISController::setMemoryPointer, py::arg("index"),
            py::arg("module_number") = none, doc::setMemoryPointer)
        .op("applyMemoryPatternToAnt", &RISController::applyMemoryPatternToAnt, py::arg("index"),
            py::arg("module_number") = none, doc::applyMemoryPatternToAnt)
        .op("LoadPatternFromMemory", &RISController::applyMemoryPatternToAnt, py::arg("index"),
            py::arg("module_number") = none, doc::applyMemoryPatternToAnt)
        .op("getLoadedId", &RISController::getLoadedId, doc::getLoadedId);
}

void bindPatterns(DriverBinding<RISController>& controller) {
    // `op` returns the binding itself, which is what lets the calls be chained. The module
    // defaults to 1 when reading a pattern, and `save` is off unless asked for.
    controller
        .op("setRISPattern", &RISController::setRISPattern, py::arg("module_pattern"),
            doc::setRISPattern)
        .op("getRISPattern", &RISController::getRISPattern, py::arg("module") = 1,
            doc::getRISPattern)
        .op("setRISAngle", &RISController::setRISAngle, py::arg("incident"), py::arg("reflection"),
            py::arg("module_config"), py::arg("save") = false, doc::setRISAngle);
    auto& cls = controller.cls();
    // The pattern itself on success, the module-number check's result otherwise.
    cls.def(
        "hexPatternToIntMatrix",
        [](RISController& c, const orv::Value& module_number, const orv::Value& hex_pattern) {
            // The result has two possible shapes, so the RetType is unpacked by hand here and the
            // method is bound with a plain def. Callers must check which one they got before
            // indexing into it.
            orv::RetType decoded = c.hexPatternToIntMatrix(module_number, hex_pattern);
            if (!decoded.ok()) return orv::binding::retTypeToPython(decoded);
            return orv::binding::toPython(decoded.data);
        },
        py::arg("module_number"), py::arg("hex_pattern"), doc::hexPatternToIntMatrix);
    // Mangled names again, for helpers that Python code reaches as `self.__scalePattern` and
    // `self.__traverse_list` inside the class.
    cls.def("_RISController__scalePattern", &RISController::scalePattern, py::arg("orip"),
            py::arg("dri_size"), py::arg("phy_size"));
    cls.def(
        "_RISController__traverse_list",
        [](RISController&, const orv::Value& lst) {
            // Wrapped in a Value so that the result takes the same conversion to Python as the
            // tables above.
            return orv::Value(surface::traverseList(lst));
        },
        py::arg("lst"));
}

void bindModes(DriverBinding<RISController>& controller) {
    // setFindMe has no default for module_number, unlike the memory methods, so a call must name
    // the module.
    controller
        .op("getFastParallelMode", &RISController::getFastParallelMode, doc::getFastParallelMode)
        .op("setFastParallelMode", &RISController::setFastParallelMode, py::arg("toEnable"),
            doc::setFastParallelMode)
        .op("setFindMe", &RISController::setFindMe, py::arg("isEnable"), py::arg("module_number"),
            doc::setFindMe);
}

}  // namespace

ORV_FAMILY_BINDING(surface) {
    orv::binding::setAttrOf(module, "MAX_MEMORY_PATTERNS_INDEX",
                            py::cast(surface::kMaxMemoryPatternsIndex));
    offerPackageNames(module);

    // Must precede the RISRdtool binding: pybind11 needs a base class registered before a class
    // that derives from it.
    DriverBinding<RISController> controller(module, "RISController",
                                            positionalInit<RISController>("RISController"));
    controller.cls().doc() = doc::risController;
    // `_validateModuleNumber` and the mangled `__sendCMDBytes` are bound as well, so Python
    // subclasses can reach these internal steps. The payload of the latter may be left out and is
    // then an empty list.
    controller.op("getRISModuleInfo", &RISController::getRISModuleInfo, doc::getRISModuleInfo)
        .op("getNetInfo", &RISController::getNetInfo, doc::getNetInfo)
        .op("setIPMode", &RISController::setIPMode, py::arg("ip_mode"), doc::setIPMode)
        .op("setSubnetMsk", &RISController::setSubnetMsk, py::arg("mask"), doc::setSubnetMsk)
        .op("setGateway", &RISController::setGateway, py::arg("gateway"), doc::setGateway)
        .op("_validateModuleNumber", &RISController::validateModuleNumber, py::arg("module_number"))
        .op("_RISController__sendCMDBytes", &RISController::sendCMDBytes, py::arg("header"),
            py::arg("payload") = py::list());
    bindTables(controller);
    bindDescriptionHelpers(controller);
    bindMemory(controller);
    bindPatterns(controller);
    bindModes(controller);

    // Adds a constructor and a doc text only; the controller's methods come by inheritance from
    // the second template argument.
    DriverBinding<RISRdtool, RISController>(module, "RISRdtool",
                                            positionalInit<RISRdtool>("RISRdtool"))
        .cls()
        .doc() = doc::risRdtool;
}
