/*
 * Fills a Python module with the enumerations, the base driver class and the classes derived from
 * it. The order matters: enumerations come first, then the names borrowed from neighbouring
 * modules, then the base class, then its editions, because default arguments and base classes are
 * looked up at registration. Each edition inherits what bindTrillCell registers and adds or
 * replaces methods under the same Python names. All of this runs once at import; later calls go
 * straight to the C++ member functions with the defaults fixed here.
 */
#include "drivers/driver_kit.hpp"
#include "drivers/ic_mode_object.hpp"
#include "drivers/trillcell/trillcell_docs.hpp"
#include "host_calls/python_call.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/drivers/trillcell/trillcell_editions.hpp"
#include "orv/drivers/trillcell/trillcell_enums.hpp"
#include "shared_types/py_enums.hpp"

// The dual-polarisation modules: orvcore.qexdev.DevTrillCell, the base driver, its three
// editions and the module's enumerations.
namespace orv::binding::drivers {

namespace {

namespace tc = ::orv::drivers::trillcell;
using tc::TrillCell;
using tc::TrillCellMarl;

// The names the module takes from its neighbours, under the names it uses for them.
void bindNeighbours(py::module_& module) {
    const py::module_ ext = extensionModule();
    // The import has to succeed before the driver class is created, since Quarn is its base and
    // pybind11 needs a base class to be registered before a derived one. A failed import raises
    // and stops this module's setup.
    const py::module_ quarn = py::module_::import("orvcore.qexdev.DevQuarn");
    // These assignments bind the same Python objects under a second module, not copies, so
    // isinstance and identity checks agree whichever module a caller imported from.
    for (const char* name : {"Quarn", "_ICMode", "_ChField"}) module.attr(name) = quarn.attr(name);
    for (const char* name : {"RetType", "QEXDevType"}) module.attr(name) = ext.attr(name);
    // The name changes on the way: the class is DevInitState in the extension module and State
    // here.
    module.attr("State") = ext.attr("DevInitState");
    // From here on the classes are found through their C++ enum type instead of a module
    // attribute, so a renamed Python class would not break these lines.
    module.attr("RspType") = enums::classOf(EnumTraits<RspType>::type());
    module.attr("RetCode") = enums::classOf(EnumTraits<RetCode>::type());
    module.attr("CellRFMode") = enums::classOf(EnumTraits<CellRFMode>::type());
    module.attr("UD_PLO") = enums::classOf(EnumTraits<UD_PLO>::type());
    module.attr("UD_REF") = enums::classOf(EnumTraits<UD_REF>::type());
    // The short Python names stand for differently named C++ types: POL is POLARIZATION and
    // POL_SYN is POLAR_SYNTHESIS.
    module.attr("POL") = enums::classOf(EnumTraits<POLARIZATION>::type());
    module.attr("POL_SYN") = enums::classOf(EnumTraits<POLAR_SYNTHESIS>::type());
}

// Registers the methods that the three editions share. An edition that registers a name again,
// such as switchChannel or getOperatingConfig, hides the one from here for its own objects, so a
// changed signature here does not reach that edition.
void bindTrillCell(DriverBinding<TrillCell, ::orv::drivers::quarn::Quarn>& driver) {
    auto& cls = driver.cls();
    cls.def(
        "_getICRFMode",
        [](TrillCell& d, const Value& mode, const Value& slot_bit) {
            // The driver call is handed over as a callable, not as a finished result. It captures
            // d, mode and slot_bit by reference, so it must run before this function returns and
            // must not be stored.
            return icModeObject(d, [&] { return d.getICRFMode(mode, slot_bit); });
        },
        py::arg("mode") = py::none(), py::arg("slot_bit") = py::none(),
        trillcell_docs::kGetICRFMode);
    cls.def("_getABValue", &TrillCell::getABValue, py::arg("pol"), trillcell_docs::kGetABValue);
    // Writing the property only replaces the stored field: the setter neither checks the value nor
    // calls another driver method. The getter returns a copy.
    cls.def_property(
        "_delta_polar_phase", [](const TrillCell& d) { return d.deltaPolarPhase; },
        [](TrillCell& d, const Value& v) { d.deltaPolarPhase = v; });
    // The gains and the phase in setAllGainPhase default to None instead of 0, which lets the
    // driver tell an omitted argument from a real zero. A default is converted to a Python object
    // while the method is being registered, so the types it needs have to be known by then.
    driver
        .op("_instanceInit", &TrillCell::instanceInit, py::arg("is_custom_calibration") = false,
            trillcell_docs::kInstanceInit)
        .op("getRFMode", &TrillCell::getRFMode, trillcell_docs::kGetRFMode)
        .op("_constructDefaultTessel", &TrillCell::constructDefaultTessel,
            trillcell_docs::kConstructDefaultTessel)
        .op("getOperatingConfig", &TrillCell::getOperatingConfig, py::arg("mode"),
            trillcell_docs::kGetOperatingConfig)
        .op("getOperatingStatus", &TrillCell::getOperatingStatus,
            trillcell_docs::kGetOperatingStatus)
        .op("setAllGainPhase", &TrillCell::setAllGainPhase, py::arg("polar"),
            py::arg("common_gain") = py::none(), py::arg("gain_db") = py::none(),
            py::arg("phase_deg") = py::none(), py::arg("applySetting") = true,
            trillcell_docs::kSetAllGainPhase)
        .op("_setPolarSynthesis", &TrillCell::setPolarSynthesis, py::arg("delta_phase"),
            trillcell_docs::kSetPolarSynthesis)
        .op("_getPolarSynthesis", &TrillCell::getPolarSynthesis, trillcell_docs::kGetPolarSynthesis)
        .op("_getPolarSynthesisName", &TrillCell::getPolarSynthesisName,
            trillcell_docs::kGetPolarSynthesisName)
        .op("switchChannel", &TrillCell::switchChannel, py::arg("channel") = 0,
            py::arg("disable") = false, py::arg("polar") = Value(POLARIZATION::DUAL),
            trillcell_docs::kSwitchChannel)
        .op("setIcComGain", &TrillCell::setIcComGain, py::arg("polar"), py::arg("board"),
            py::arg("common_gain"), trillcell_docs::kSetIcComGain);
}

// Used for default arguments, so it runs during registration and not on each later call. A slot
// list that changed afterwards would not show up in the defaults.
py::list allSlots() { return py::cast(tc::TrillCellMarl::allSlots()); }

// Replaces getOperatingConfig and switchChannel of the base class and adds calls of its own;
// anything else still comes from TrillCell.
void bindOrbit(DriverBinding<tc::TrillCellOrbit, TrillCell>& orbit) {
    using tc::TrillCellOrbit;
    // Looks up the Python enum member once and uses it as the default of both switchChannel and
    // setBeamAngle, so the enumeration has to be registered before this runs.
    const py::object dual = enums::member(POLARIZATION::DUAL);
    orbit
        .op("getOperatingConfig", &TrillCellOrbit::getOperatingConfig, py::arg("mode"),
            trillcell_docs::kOrbitGetOperatingConfig)
        .op("setLOFreq", &TrillCellOrbit::setLOFreq, py::arg("freq"),
            trillcell_docs::kOrbitSetLOFreq)
        .op("switchChannel", &TrillCellOrbit::switchChannel, py::arg("channel") = 0,
            py::arg("disable") = false, py::arg("polar") = dual,
            trillcell_docs::kOrbitSwitchChannel)
        .op("setPwrIC", &TrillCellOrbit::setPwrIC, py::arg("pwr_ic"), py::arg("disable") = false,
            trillcell_docs::kOrbitSetPwrIC)
        .op("setBeamAngle", &TrillCellOrbit::setBeamAngle, py::arg("gain_db") = 0,
            py::arg("theta") = 0, py::arg("phi") = 0, py::arg("polar") = dual,
            trillcell_docs::kOrbitSetBeamAngle)
        .op("setFastParallelMode", &TrillCellOrbit::setFastParallelMode, py::arg("toEnable"),
            trillcell_docs::kOrbitSetFastParallelMode)
        .op("getFastParallelMode", &TrillCellOrbit::getFastParallelMode,
            trillcell_docs::kOrbitGetFastParallelMode);
}

// SlotQuery spells out the getRFMode signature that takes a slot list. The cast further down picks
// that member function, because the bare name does not tell the compiler which overload is meant.
// In Python, the edition's getRFMode therefore accepts slots, while the base class version takes
// no argument.
void bindMarl(DriverBinding<TrillCellMarl, TrillCell>& marl) {
    using SlotQuery = RetType (TrillCellMarl::*)(const Value&);
    marl.cls().def("_convertDictToList", &TrillCellMarl::convertDictToList, py::arg("slots"),
                   trillcell_docs::kMarlConvertDictToList);
    marl.cls().def("getInitStatus", &TrillCellMarl::getInitStatus,
                   trillcell_docs::kMarlGetInitStatus);
    // Set directly: the name is the calibration manager's forwarder on the base class.
    marl.cls().attr("getFrequencyList") =
        py::cpp_function(&TrillCellMarl::getFrequencyList, py::name("getFrequencyList"),
                         py::is_method(marl.cls()), trillcell_docs::kMarlGetFrequencyList);
    // Where slots has a default, leaving it out passes the whole list from allSlots(); to address
    // a single slot the caller has to name it. The frequency setters and the fast parallel mode
    // calls take no slots at all.
    marl.op("_initBF", &TrillCellMarl::initBF, py::arg("slots") = allSlots(),
            trillcell_docs::kMarlInitBF)
        .op("getRFMode", static_cast<SlotQuery>(&TrillCellMarl::getRFMode),
            py::arg("slots") = allSlots(), trillcell_docs::kMarlGetRFMode)
        .op("getOperatingConfig", &TrillCellMarl::getOperatingConfig, py::arg("mode"),
            trillcell_docs::kMarlGetOperatingConfig)
        .op("setRFMode", &TrillCellMarl::setRFMode, py::arg("mode"), py::arg("slots") = allSlots(),
            trillcell_docs::kMarlSetRFMode)
        .op("setLOFreq", &TrillCellMarl::setLOFreq, py::arg("freq"), trillcell_docs::kMarlSetLOFreq)
        .op("setOperatingFreq", &TrillCellMarl::setOperatingFreq, py::arg("freq"),
            trillcell_docs::kMarlSetOperatingFreq)
        .op("getCaliTable", &TrillCellMarl::getCaliTable, py::arg("slots") = allSlots(),
            trillcell_docs::kMarlGetCaliTable)
        .op("setFastParallelMode", &TrillCellMarl::setFastParallelMode, py::arg("toEnable"),
            trillcell_docs::kMarlSetFastParallelMode)
        .op("getFastParallelMode", &TrillCellMarl::getFastParallelMode,
            trillcell_docs::kMarlGetFastParallelMode);
}

// The slot module's beam steering, attenuation, slot disabling and reference clock.
void bindMarlControl(DriverBinding<TrillCellMarl, TrillCell>& marl) {
    // With this default, a beam call that leaves out mode passes STANDBY, so callers wanting
    // another mode have to name it. The two attenuation setters have no default for mode, and
    // leaving it out there raises TypeError.
    const py::object standby = enums::member(CellRFMode::STANDBY);
    const py::object dual = enums::member(POLARIZATION::DUAL);
    // Builds [(0, 0), (15, 15)], a list holding two tuples, as the default beam_range of
    // setFlexibleBeam. _setBeamBase has no defaults, so its caller has to supply the range and the
    // other five arguments.
    py::list range;
    range.append(py::make_tuple(0, 0));
    range.append(py::make_tuple(15, 15));
    // The first argument of setBeamAngle is gain_att_step here but gain_db in the Orbit edition,
    // so a positional call does not carry over between the two. In disableSlot the disable flag
    // defaults to false, so a call without arguments does not ask for disabling.
    marl.op("setBeamAngle", &TrillCellMarl::setBeamAngle, py::arg("gain_att_step") = 0,
            py::arg("theta") = 0, py::arg("phi") = 0, py::arg("mode") = standby,
            py::arg("polar") = dual, py::arg("slots") = allSlots(),
            trillcell_docs::kMarlSetBeamAngle)
        .op("setFlexibleBeam", &TrillCellMarl::setFlexibleBeam, py::arg("gain_att_step") = 0,
            py::arg("theta") = 0, py::arg("phi") = 0, py::arg("mode") = standby,
            py::arg("polar") = dual, py::arg("beam_range") = range,
            trillcell_docs::kMarlSetFlexibleBeam)
        .op("_setBeamBase", &TrillCellMarl::setBeamBase, py::arg("gain_att_step"), py::arg("theta"),
            py::arg("phi"), py::arg("mode"), py::arg("polar"), py::arg("beam_range"),
            trillcell_docs::kMarlSetBeamBase)
        .op("setAmpAttenuation", &TrillCellMarl::setAmpAttenuation, py::arg("mode"),
            py::arg("polar") = dual, py::arg("att_com") = 15, py::arg("att_ele") = 15,
            py::arg("slots") = allSlots(), trillcell_docs::kMarlSetAmpAttenuation)
        .op("setUdAttenuation", &TrillCellMarl::setUdAttenuation, py::arg("mode"),
            py::arg("polar") = dual, py::arg("ud_att_step") = 15, py::arg("slots") = allSlots(),
            trillcell_docs::kMarlSetUdAttenuation)
        .op("disableSlot", &TrillCellMarl::disableSlot, py::arg("disable") = false,
            py::arg("mode") = standby, py::arg("polar") = dual, py::arg("slots") = allSlots(),
            trillcell_docs::kMarlDisableSlot)
        .op("getUDState", &TrillCellMarl::getUDState, py::arg("returnIntState") = false,
            trillcell_docs::kMarlGetUDState)
        .op("getRefConfig", &TrillCellMarl::getRefConfig, py::arg("returnIntSource") = false,
            trillcell_docs::kMarlGetRefConfig)
        .op("_setRefConfig", &TrillCellMarl::setRefConfig, py::arg("source"),
            trillcell_docs::kMarlSetRefConfig)
        .op("setRefSource", &TrillCellMarl::setRefSource, py::arg("source"),
            py::arg("ext_ref_freq") = 100000.0, py::arg("timeout") = 0,
            trillcell_docs::kMarlSetRefSource);
}

// The slot module's own fields; each reads as a copy.
void bindMarlFields(DriverBinding<TrillCellMarl, TrillCell>::Class& cls) {
// Defines one property per use, with the member name pasted into both lambdas; it relies on a
// variable named cls in the surrounding function. Because reading gives a copy, changing an
// element of the returned value leaves the driver as it was. To change one entry, read the value,
// modify it and assign the whole back. The setter stores what it gets without a check.
#define ORV_FIELD(py_name, member)                                       \
    cls.def_property(                                                    \
        py_name, [](const TrillCellMarl& d) { return Value(d.member); }, \
        [](TrillCellMarl& d, const Value& v) { d.member = v; })
    ORV_FIELD("_supported_freq", supportedFreq);
    // This is the name Python's mangling gives to __init_list inside a class called TrillCellMarl.
    // Renaming the class would therefore call for a new string here.
    ORV_FIELD("_TrillCellMarl__init_list", initList);
    ORV_FIELD("_rf_mode_list", rfModeList);
    ORV_FIELD("_cali_tbl_L2", caliTblL2);
    ORV_FIELD("_cali_tbl", caliTbl);
#undef ORV_FIELD
}

}  // namespace

}  // namespace orv::binding::drivers

// Each step relies on the ones before it, so keep the order when adding a class or an enumeration.
ORV_FAMILY_BINDING(trillcell) {
    namespace tc = orv::drivers::trillcell;
    using orv::drivers::quarn::Quarn;
    module.doc() = trillcell_docs::kModule;
    // Has to come first: the three documentation lines below look up classes by name in this
    // module, and the driver methods use enum members as defaults.
    for (const orv::EnumType* type : tc::trillCellEnumTypes()) enums::registerType(module, *type);
    attrOf(module, "_STAT").doc() = trillcell_docs::kStat;
    attrOf(module, "_OPType").doc() = trillcell_docs::kOpType;
    attrOf(module, "Slots").doc() = trillcell_docs::kSlots;
    // Runs before the first driver class because it imports the module that provides the Quarn
    // base.
    bindNeighbours(module);
    DriverBinding<tc::TrillCell, Quarn> driver(module, "TrillCell",
                                               positionalInit<tc::TrillCell>("TrillCell"));
    driver.cls().doc() = trillcell_docs::kTrillCell;
    bindTrillCell(driver);
    // Gets a constructor and a documentation text but no methods of its own, so its Python
    // interface is the one inherited from TrillCell.
    DriverBinding<tc::TrillCellEvb, tc::TrillCell> evb(
        module, "TrillCellEvb", positionalInit<tc::TrillCellEvb>("TrillCellEvb"));
    evb.cls().doc() = trillcell_docs::kTrillCellEvb;
    DriverBinding<tc::TrillCellOrbit, tc::TrillCell> orbit(
        module, "TrillCellOrbit", positionalInit<tc::TrillCellOrbit>("TrillCellOrbit"));
    orbit.cls().doc() = trillcell_docs::kTrillCellOrbit;
    bindOrbit(orbit);
    // TrillCell is named as the base, so this has to stay below the registration of driver.
    DriverBinding<tc::TrillCellMarl, tc::TrillCell> marl(
        module, "TrillCellMarl", positionalInit<tc::TrillCellMarl>("TrillCellMarl"));
    marl.cls().doc() = trillcell_docs::kTrillCellMarl;
    // Three functions fill the same class. The first two take the binding object because they use
    // op, and the last needs only the class itself, since it defines plain properties.
    bindMarl(marl);
    bindMarlControl(marl);
    bindMarlFields(marl.cls());
}
