/*
 * Binds the two converter drivers to Python: UDConverter on the family module it is handed, and
 * Ostrel, derived from it, on the DevOstrel module. Both are built the same way: a positional
 * constructor, a chain of named operations with their defaults and help texts, and read-only
 * properties over state the driver holds. The order of the steps matters. UDConverter has to be
 * registered before Ostrel can name it as its base, and the box's module copies the converter
 * module's names as they stand at that moment, so the box is bound last.
 */
#include "drivers/converter/converter_docs.hpp"
#include "drivers/driver_kit.hpp"
#include "host_calls/python_call.hpp"
#include "orv/drivers/converter/converter_commands.hpp"
#include "orv/drivers/converter/converter_enums.hpp"
#include "orv/drivers/converter/converter_limits.hpp"
#include "orv/drivers/converter/ostrel.hpp"
#include "orv/drivers/converter/ud_converter.hpp"
#include "orv/pysem/errors.hpp"
#include "shared_types/py_enums.hpp"

namespace {

using orv::drivers::converter::Ostrel;
using orv::drivers::converter::UDConverter;
namespace doc = orv::binding::docs::converter;

// A record of the set-up, read as a copy; before the set-up made it, the attribute does not
// exist, as on a driver whose set-up never ran.
template <class Read>
void bindRecord(py::class_<UDConverter, orv::Device, py::smart_holder>& cls, const char* name,
                Read read) {
    // The getter keeps the `name` pointer and not a copy of the text, so a caller must pass a
    // string that lives as long as the class, as the literals in bindRecords do.
    cls.def_property_readonly(name, [name, read](const UDConverter& d) -> py::object {
        std::optional<orv::Value> value = read(d);
        if (!value) {
            // Raising AttributeError from the property lets hasattr() answer False and getattr()
            // use its default, just as for a field that was not assigned yet.
            throw py::attribute_error(std::string("'UDConverter' object has no attribute '") +
                                      name + "'");
        }
        return py::cast(*value);
    });
}

// An empty field stays empty, which bindRecord turns into the AttributeError; a filled one is
// wrapped in a Value of its own. Naming the optional's type in the first branch gives the
// conditional a type that nullopt can convert to.
template <class T>
std::optional<orv::Value> copyOf(const std::optional<T>& field) {
    return field ? std::optional<orv::Value>(orv::Value(*field)) : std::nullopt;
}

// The first three records are optionals of their own, so each can be there without the others. The
// three `_ref` ones are read from the single refs() record and so appear together, once it exists.
void bindRecords(py::class_<UDConverter, orv::Device, py::smart_holder>& cls) {
    bindRecord(cls, "_ud_type", [](const UDConverter& d) { return copyOf(d.udType()); });
    bindRecord(cls, "_ud_limit_dict", [](const UDConverter& d) { return copyOf(d.udLimit()); });
    bindRecord(cls, "_ud_range_dict", [](const UDConverter& d) { return copyOf(d.udRange()); });
    bindRecord(cls, "_ref", [](const UDConverter& d) -> std::optional<orv::Value> {
        if (!d.refs()) return std::nullopt;
        return orv::Value(d.refs()->view());
    });
    bindRecord(cls, "_ref_internal", [](const UDConverter& d) -> std::optional<orv::Value> {
        if (!d.refs()) return std::nullopt;
        return orv::Value(d.refs()->internal);
    });
    bindRecord(cls, "_ref_external", [](const UDConverter& d) -> std::optional<orv::Value> {
        if (!d.refs()) return std::nullopt;
        return orv::Value(d.refs()->external);
    });
}

// The simulated module speaks the same frames: it reads their identifiers from here.
void bindFrameIds() {
    py::dict ids;
    for (const auto& entry : orv::drivers::converter::kFrameWords) {
        ids[py::str(std::string(entry.word))] = entry.id;
    }
    // The extension's `testing` submodule has to exist by the time this family is bound; if the
    // lookup fails, the Python error ends the binding.
    py::module_ testing = py::module_::import("orvcore._orvcore").attr("testing");
    testing.attr("converter_frame_ids") = ids;
    testing.attr("converter_frame_payload") = orv::drivers::converter::kFramePayloadBytes;
}

// The box's module offers what its driver module loads: every public name of DevFreqShifter
// and the shared names the box works with.
void bindBoxNames(py::module_& box, const py::module_& converter) {
    const py::module_ ext = orv::binding::drivers::extensionModule();
    // This walks a live view of the converter module's dict while names are set on the box's
    // module. The two must be different modules, since adding a name to the dict being walked
    // would make Python stop the iteration with an error.
    for (py::handle name : converter.attr("__dict__").attr("keys")()) {
        const std::string text = py::str(name).cast<std::string>();
        // Skipping the leading underscore also spares the box's module its own `__name__` and
        // `__doc__`, which the converter module's would otherwise replace.
        if (!text.starts_with("_")) box.attr(name) = converter.attr(name);
    }
    // Set after the copied names, so on a clash the extension's object is the one that stays.
    for (const char* name : {"RetType", "VER", "RetCode", "UDFreq", "UDState", "UD_REF",
                             "QEXDevType", "UDDeltaFreqTableManager"}) {
        box.attr(name) = ext.attr(name);
    }
    // The extension holds this type under an underscored name, so it cannot join the loop above,
    // which uses one name for both sides.
    box.attr("RspType") = ext.attr("_RspType");
}

void bindBox(const py::module_& converter) {
    namespace enums = orv::binding::enums;
    using orv::binding::drivers::DriverBinding;
    py::module_ module = orv::binding::drivers::familyModule("DevOstrel");
    bindBoxNames(module, converter);
    // Made once and shared as the default of three operations. pybind11 stores a default as a
    // Python object when the function is bound, so the UDState member must be obtainable already
    // at this point.
    const py::object noSet = enums::member(orv::UDState::NO_SET);
    DriverBinding<Ostrel, UDConverter> box(module, "Ostrel",
                                           orv::binding::drivers::positionalInit<Ostrel>("Ostrel"));
    box.cls().doc() = doc::ostrel;
    // A name that UDConverter also binds, such as getUDFreq, hides the base's on the box; the
    // others are inherited with their help texts. The cast picks the getUDState overload that
    // takes a Value. `_Ostrel__checkUDState` is spelled the way Python mangles `__checkUDState`
    // inside a class named Ostrel, so such a call finds it.
    box.op("_initDevStruct", &Ostrel::initDevStruct)
        .op("queryStaticIP", &Ostrel::queryStaticIP, doc::queryStaticIP)
        .op("resetStaticIP", &Ostrel::resetStaticIP, py::arg("reboot") = false, doc::resetStaticIP)
        .op("getUDFreq", &Ostrel::getUDFreq, doc::ostrelGetUDFreq)
        .op("_sendUDFreqCmd", &Ostrel::sendUDFreqCmd, py::arg("freq_ud"), py::arg("freq_rf"),
            py::arg("freq_if"), py::arg("forceSend") = false)
        .op("getUDState",
            static_cast<orv::RetType (Ostrel::*)(const orv::Value&)>(&Ostrel::getUDState),
            py::arg("item") = noSet, doc::ostrelGetUDState)
        .op("setUDState", &Ostrel::setUDState, py::arg("newState"), py::arg("item") = noSet,
            doc::setUDState)
        .op("_Ostrel__checkUDState", &Ostrel::checkUDState, py::arg("state_str"),
            py::arg("item_get") = noSet);
    // The cache and the table manager, read as the driver holds them (the cache as a copy).
    box.cls().def_property_readonly("_Ostrel__state",
                                    [](const Ostrel& d) { return orv::Value(d.stateCache()); });
    // A driver without a table manager reads as None here, unlike the records of bindRecords,
    // which raise AttributeError while they are missing.
    box.cls().def_property_readonly("_delta_mgt", [](const Ostrel& d) -> py::object {
        if (!d.deltaMgt()) return py::none();
        return py::cast(d.deltaMgt());
    });
}

}  // namespace

ORV_FAMILY_BINDING(converter) {
    using orv::EnumTraits;
    namespace enums = orv::binding::enums;
    enums::registerType(module, EnumTraits<orv::SideBand>::type()).doc() = doc::sideBand;
    enums::registerType(module, EnumTraits<orv::RefType>::type()).doc() = doc::refType;

    DriverBinding<UDConverter> converter(module, "UDConverter",
                                         positionalInit<UDConverter>("UDConverter"));
    converter.cls().doc() = doc::udConverter;
    // Names starting with `_UDConverter__` carry Python's mangling for a private method of that
    // class. The help text of setUDFreq spells out its default bandwidth, so a change of
    // kDefaultBandwidthKHz needs that text changed with it.
    converter.op("_initDevStruct", &UDConverter::initDevStruct)
        .op("_instanceInit", &UDConverter::instanceInit, py::arg("is_custom_calibration") = false)
        .op("getRecommendLO", &UDConverter::getRecommendLO, py::arg("freq_rf"), py::arg("freq_if"),
            py::arg("bandwidth"), doc::getRecommendLO)
        .op("getInjectionLO", &UDConverter::getInjectionLO, py::arg("freq_rf"), py::arg("freq_if"),
            doc::getInjectionLO)
        .op("getUDFreqLimit", &UDConverter::getUDFreqLimit, doc::getUDFreqLimit)
        .op("getUDFreqRange", &UDConverter::getUDFreqRange, doc::getUDFreqRange)
        .op("getUDFreq", &UDConverter::getUDFreq, doc::getUDFreq)
        .op("_sendUDFreqCmd", &UDConverter::sendUDFreqCmd, py::arg("freq_ud"), py::arg("freq_rf"),
            py::arg("freq_if"), py::arg("forceSend") = false)
        .op("setUDFreq", &UDConverter::setUDFreq, py::arg("freq_ud"), py::arg("freq_rf") = 0,
            py::arg("freq_if") = 0,
            py::arg("bandwidth") = orv::drivers::converter::kDefaultBandwidthKHz,
            py::arg("forceSend") = false, doc::setUDFreq)
        .op("getHarmonic", &UDConverter::getHarmonic, py::arg("freq_ud"), py::arg("freq_if"),
            py::arg("bandwidth"), doc::getHarmonic)
        .op("_transformFWState", &UDConverter::transformFWState, py::arg("value"))
        .op("_convertUDState", &UDConverter::convertUDState, py::arg("state"))
        .op("getUDState", &UDConverter::getUDState,
            py::arg("item") = enums::member(orv::RVMState::ALL), py::arg("returnIntState") = false,
            doc::getUDState)
        .op("getRefFrequencyList", &UDConverter::getRefFrequencyList, py::arg("source"),
            doc::getRefFrequencyList)
        .op("getRefConfig", &UDConverter::getRefConfig, py::arg("returnIntSource") = false,
            doc::getRefConfig)
        .op("_getRefConfigList", &UDConverter::getRefConfigList)
        .op("_UDConverter__checkSupportedRef", &UDConverter::checkSupportedRef,
            py::arg("source_name"), py::arg("freq"))
        .op("_convertToRefEnum", &UDConverter::convertToRefEnum, py::arg("source"),
            py::arg("ref_freq") = 0)
        .op("_setRefConfig", &UDConverter::setRefConfig, py::arg("source"), py::arg("type_idx"))
        .op("setRefSource", &UDConverter::setRefSource, py::arg("source"),
            py::arg("ext_ref_freq") = 0, py::arg("timeout") = 0, doc::setRefSource)
        .op("getOutputReference", &UDConverter::getOutputReference, doc::getOutputReference)
        .op("setOutputReference", &UDConverter::setOutputReference, py::arg("output"),
            py::arg("ref_freq") = 0, doc::setOutputReference)
        .op("getFullRefSourceStatus", &UDConverter::getFullRefSourceStatus,
            doc::getFullRefSourceStatus);
    // Defined on the base class alone; an Ostrel object finds these properties through
    // inheritance.
    bindRecords(converter.cls());
    bindFrameIds();
    // A public name added to `module` after this call would be missing from the box's module.
    bindBox(module);
}
