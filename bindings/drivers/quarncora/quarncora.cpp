/*
 * Builds the Python class for the beamformer driver on top of its C++ core, together with the
 * module constants, lookup tables and enum types that go with it. The entry point at the bottom
 * first fills the module vocabulary, then creates the class and passes one binding object through
 * the helper functions, which attach their groups of methods to that same class. The Python mixin
 * becomes a second base at the very end. Calls from Python mostly go straight to a core method;
 * the wrappers exist where an argument or result needs converting, or where the GIL must be given
 * up while waiting for a lock.
 */
#include "orv/drivers/quarncora/quarncora.hpp"

#include "drivers/driver_kit.hpp"
#include "drivers/fastbeam/fastbeam_docs.hpp"
#include "drivers/quarncora/quarncora_docs.hpp"
#include "host_calls/python_call.hpp"
#include "objects/native_part.hpp"
#include "orv/drivers/fastbeam/lobe_table_keeper.hpp"
#include "shared_types/public_records.hpp"
#include "shared_types/py_enums.hpp"
#include "support/gil.hpp"

namespace {

namespace qc = orv::drivers::quarncora;
namespace doc = orv::binding::docs::quarncora;
namespace fbs_doc = orv::binding::docs::fastbeam;
using orv::CellRFMode;
using orv::Value;
using orv::drivers::fastbeam::LobeTableKeeper;
using qc::QuarnCora;
using POL = orv::POLARIZATION_TYPE;
using POL_SYN = orv::POLAR_SYNTHESIS;

// Turns a C++ enumerator into its Python enum member. Values passed out without it would need a
// pybind11 conversion of their own, so the tables and results below go through here.
py::object member(auto e) { return orv::binding::enums::member(e); }

// The module's vocabulary, as the other operations of the family read it.
void bindVocabulary(py::module_& m) {
    // Registration comes first, ahead of the member() calls further down that ask for Python
    // members.
    for (const orv::EnumType* type : qc::quarnCoraEnumTypes()) {
        orv::binding::enums::registerType(m, *type);
    }
    // These are copies made at import. Assigning to one of them from Python changes the module
    // attribute only, not the limit the C++ code uses.
    m.attr("_MAX_UD_GAIN_DB") = qc::kMaxUdGainDb;
    m.attr("_MIN_UD_GAIN_STEPS") = qc::kMinUdGainSteps;
    m.attr("_MAX_UD_GAIN_STEPS") = qc::kMaxUdGainSteps;
    m.attr("_MAX_BF_GAIN_DB") = qc::kMaxBfGainDb;
    m.attr("_MIN_BF_GAIN_STEPS") = qc::kMinBfGainSteps;
    m.attr("_MAX_BF_GAIN_STEPS") = qc::kMaxBfGainSteps;
    m.attr("_MAX_BF_GAIN_STEP_PER_IC") = qc::kMaxBfGainStepPerIc;

    // The values are plain integers, while the keys are the same lower-case strings that
    // setBficConfig accepts in its dictionary form, so the spelling is part of the Python
    // interface.
    py::dict rf_modes;
    rf_modes["tx"] = static_cast<int>(CellRFMode::TX);
    rf_modes["rx"] = static_cast<int>(CellRFMode::RX);
    m.attr("_RF_MODE_MAP") = rf_modes;
    py::dict pols;
    pols["pol_1"] = static_cast<int>(POL::POL_1);
    pols["pol_2"] = static_cast<int>(POL::POL_2);
    m.attr("_POL_MAP") = pols;
    // Only the four combined polarisations appear, because POL_1 and POL_2 drive one chain and
    // leave no second chain to shift. Keys are wrapped in py::int_ since a py::dict is indexed by
    // a Python object or a C string, not by a C++ int.
    py::dict offsets;
    offsets[py::int_(static_cast<int>(POL::POL_H))] = static_cast<int>(POL_SYN::FORWARD);
    offsets[py::int_(static_cast<int>(POL::POL_V))] = static_cast<int>(POL_SYN::BACKWARD);
    offsets[py::int_(static_cast<int>(POL::POL_RC))] =
        static_cast<int>(POL_SYN::RIGHT_HAND_CIRCULAR);
    offsets[py::int_(static_cast<int>(POL::POL_LC))] =
        static_cast<int>(POL_SYN::LEFT_HAND_CIRCULAR);
    m.attr("_SYNTHESIS_OFFSET") = offsets;
    // In the order of the channel codes: TX_A, TX_B, RX_A, RX_B.
    py::dict tmodes;
    // The key is (polarisation, mode) although the mode is the outer loop. The second pass
    // therefore stores TX_B under (POL_2, TX), and a lookup with the pair swapped does not find
    // what was meant.
    for (CellRFMode mode : {CellRFMode::TX, CellRFMode::RX}) {
        for (POL pol : {POL::POL_1, POL::POL_2}) {
            tmodes[py::make_tuple(static_cast<int>(pol), static_cast<int>(mode))] =
                member(qc::polTRx2TMode(Value(pol), Value(mode)));
        }
    }
    m.attr("_TMODE_LOOKUP") = tmodes;
    // Computes the same mapping on demand, and wraps the result so that Python receives the enum
    // member instead of a C++ enumerator.
    m.def(
        "_PolTRx2TMode",
        [](const Value& pol, const Value& rf_mode) {
            return member(qc::polTRx2TMode(pol, rf_mode));
        },
        py::arg("pol"), py::arg("rf_mode"));
}

// What construction fixed, under the names the system's fields have.
void bindFields(py::class_<QuarnCora, orv::Device, py::smart_holder>& cls) {
    // Makes one read-only property per call. The reader is captured by value because the getter
    // lives as long as the class, long after this function's parameters are gone. The limits are
    // read from the instance at each access, and each reader returns its field by value.
    auto limit = [&](const char* name, auto read) {
        cls.def_property_readonly(name, [read](const QuarnCora& d) { return read(d.limits()); });
    };
    using L = qc::Limits;
    limit("_dfu_support", [](const L& l) { return l.dfuSupport; });
    limit("_fpga_support", [](const L& l) { return l.fpgaSupport; });
    limit("_az_max", [](const L& l) { return l.azMax; });
    limit("_el_max", [](const L& l) { return l.elMax; });
    limit("_array_gain", [](const L& l) { return l.arrayGain; });
    limit("_element_pattern", [](const L& l) { return l.elementPattern; });
    // Each range is a pair with the lower bound first, split here into a min and a max property.
    // Swapping first and second would compile without complaint.
    limit("_rf_freq_min", [](const L& l) { return l.rf.first; });
    limit("_rf_freq_max", [](const L& l) { return l.rf.second; });
    limit("_if_freq_min", [](const L& l) { return l.intermediate.first; });
    limit("_if_freq_max", [](const L& l) { return l.intermediate.second; });
    limit("_lo_freq_min", [](const L& l) { return l.lo.first; });
    limit("_lo_freq_max", [](const L& l) { return l.lo.second; });
    limit("_slot", [](const L& l) { return l.slot; });
    cls.def_property_readonly("external_control_enabled", &QuarnCora::externalControlEnabled,
                              doc::externalControlEnabled);
}

// The controller's operations that the driver takes over unchanged.
void bindSteering(orv::binding::drivers::DriverBinding<QuarnCora>& driver) {
    // The default for fbs_mode is converted to a Python object while this line runs at import, not
    // at call time, so the enum member has to be obtainable by then.
    driver.op("getFastParallelMode", &QuarnCora::getFastParallelMode, fbs_doc::getFastParallelMode)
        .op("setFastParallelMode", &QuarnCora::setFastParallelMode, py::arg("toEnable"),
            py::arg("fbs_mode") = member(orv::FBSMode::FULL_GAIN_PHASE),
            fbs_doc::setFastParallelMode)
        .op("eraseFastBeamConfig", &QuarnCora::eraseFastBeamConfig, fbs_doc::eraseFastBeamConfig);
    // Needs nothing from the instance, hence the unnamed parameter. A new dictionary is built on
    // each call, so a caller who edits the result does not alter the command table in the core.
    driver.cls().def("_fbs_cmd_dict", [](const QuarnCora&) {
        py::dict out;
        for (const auto& [name, entry] : orv::drivers::fastbeam::fbsCmdDict()) {
            out[orv::binding::textToPython(name)] = py::make_tuple(entry.word, member(entry.rsp));
        }
        return out;
    });
}

// Steering, read-backs, power lists and BFIC programming. The angle argument is converted
// here: the host's angle records are tuples to the value model.
void bindBeamOperations(orv::binding::drivers::DriverBinding<QuarnCora>& driver) {
    // Bound by hand instead of through op(), because the angle needs its own conversion: as bare
    // tuples, an azimuth/elevation pair and a theta/phi pair would look alike.
    driver.cls().def(
        "setBeamAngle",
        [](QuarnCora& d, const Value& polar, const Value& rf_mode, const py::object& angle,
           const Value& gain_db) {
            const Value record = orv::binding::angleArgument(angle);
            // The inner lambda captures by reference, so it has to run before this function
            // returns; record and the arguments do not outlive the call.
            return orv::binding::device::asOperation(
                d, [&] { return d.setBeamAngle(polar, rf_mode, record, gain_db); });
        },
        py::arg("polar"), py::arg("rf_mode"), py::arg("angle"), py::arg("gain_db") = 0.0,
        doc::setBeamAngle);
    // The argument names are the keywords Python callers may use, so renaming one breaks them.
    // Operations with tmode expect a combined channel code, the others a separate polarisation and
    // RF mode; _PolTRx2TMode gets from one form to the other.
    driver
        .op("_setAzElBeam", &QuarnCora::setAzElBeam, py::arg("tmode"), py::arg("azimuth"),
            py::arg("elevation"), py::arg("gain_db"), py::arg("offset") = py::none())
        .op("_setThetaPhiBeam", &QuarnCora::setThetaPhiBeam, py::arg("tmode"), py::arg("theta"),
            py::arg("phi"), py::arg("gain_db"), py::arg("offset") = py::none())
        .op("getBeamAngle", &QuarnCora::getBeamAngle, py::arg("polar"), py::arg("rf_mode"),
            doc::getBeamAngle)
        .op("estimateEIRP", &QuarnCora::estimateEIRP, py::arg("polar"), doc::estimateEIRP)
        .op("getAntEleEirpList", &QuarnCora::getAntEleEirpList, py::arg("tmode"),
            doc::getAntEleEirpList)
        .op("getBficPdetList", &QuarnCora::getBficPdetList, py::arg("tmode"), doc::getBficPdetList)
        .op("setBficConfig", &QuarnCora::setBficConfig, py::arg("config"), doc::setBficConfig)
        .op("setAllBficEnable", &QuarnCora::setAllBficEnable, py::arg("polar"), py::arg("rf_mode"),
            py::arg("enable"), doc::setAllBficEnable);
}

// The fast-beam tables: editing, uploads and the configuration dictionary, all in the core.
void bindFastBeam(orv::binding::drivers::DriverBinding<QuarnCora>& driver) {
    // The public setters edit tables in memory, and syncFastBeamConfig carries them to the
    // instrument. Note that _setFastBeamPattern is bound to setFastBeamPatternItem, so a search
    // for the Python name does not lead to the core method.
    driver
        .op("getFastBeamGain", &QuarnCora::getFastBeamGain, py::arg("rf_mode"), py::arg("beam_id"),
            doc::getFastBeamGain)
        .op("getFastBeamPattern", &QuarnCora::getFastBeamPattern, py::arg("beam_id"),
            doc::getFastBeamPattern)
        .op("setFastBeamGain", &QuarnCora::setFastBeamGain, py::arg("rf_mode"), py::arg("beam_id"),
            py::arg("enable"), py::arg("com_gain") = 0, py::arg("ele_gain") = 0,
            doc::setFastBeamGain)
        .op("setFastBeamPatternThetaPhi", &QuarnCora::setFastBeamPatternThetaPhi,
            py::arg("beam_id"), py::arg("rf_freq"), py::arg("theta"), py::arg("phi"),
            doc::setFastBeamPatternThetaPhi)
        .op("setFastBeamPatternAzEl", &QuarnCora::setFastBeamPatternAzEl, py::arg("beam_id"),
            py::arg("rf_freq"), py::arg("azimuth"), py::arg("elevation"),
            doc::setFastBeamPatternAzEl)
        .op("syncFastBeamConfig", &QuarnCora::syncFastBeamConfig, doc::syncFastBeamConfig)
        .op("setFastBeamConfig", &QuarnCora::setFastBeamConfig, py::arg("data"),
            doc::setFastBeamConfig)
        .op("_syncFastBeamPattern", &QuarnCora::syncFastBeamPattern)
        .op("_syncFastBeamGain", &QuarnCora::syncFastBeamGain)
        .op("_setFastBeamPattern", &QuarnCora::setFastBeamPatternItem, py::arg("fbs_id"),
            py::arg("fbs_cfg"))
        .op("_setFastBeamGainForMode", &QuarnCora::setFastBeamGainForMode, py::arg("rf_mode"),
            py::arg("key"), py::arg("data"));
    auto& cls = driver.cls();
    // The driver's tables are made under a lock of the driver's, waited for without the GIL.
    cls.def("_create_beam_pattern_mgr", &QuarnCora::createBeamPatternMgr,
            py::call_guard<orv::binding::GilReleased>());
    // The getter is wrapped in a cpp_function because pybind11 rejects a call_guard passed
    // directly to the property functions. The guard covers only the lambda; the result is
    // converted to Python after the GIL is held again.
    cls.def_property_readonly("beam_pattern_mgr",
                              py::cpp_function([](QuarnCora& d) { return d.beamPatternMgr(); },
                                               py::call_guard<orv::binding::GilReleased>()),
                              doc::beamPatternMgr);
    // The mixin's class default (None) would hide the keeper the core holds; the mixin's own
    // accessor, reached through a subclass's super(), reads and assigns this same field.
    cls.def_property(
        "_beam_pattern_mgr",
        [](const QuarnCora& d) -> py::object {
            std::shared_ptr<LobeTableKeeper> keeper;
            {
                // If this thread kept the GIL while waiting for the driver's lock, and the lock's
                // owner needed the GIL, neither could go on. The inner scope ends before py::cast,
                // which must have the GIL.
                orv::binding::GilReleased release;
                keeper = d.existingBeamPatternMgr();
            }
            // An empty pointer becomes None.
            return keeper ? py::cast(keeper) : py::none();
        },
        [](QuarnCora& d, const py::object& keeper) {
            std::shared_ptr<LobeTableKeeper> held;
            if (!keeper.is_none()) {
                // Checked before the driver is touched, so a wrong type raises TypeError and
                // leaves the current tables in place. None skips this block and passes an empty
                // pointer on.
                if (!orv::binding::isInstanceOf<LobeTableKeeper>(keeper)) {
                    throw py::type_error("_beam_pattern_mgr must be a LobeTableKeeper or None");
                }
                held = orv::binding::heldObject<LobeTableKeeper>(keeper);
            }
            // Work on the Python object is finished by this point, so the GIL can be dropped while
            // the assignment waits for the lock.
            orv::binding::GilReleased release;
            d.setBeamPatternMgr(std::move(held));
        });
}

// The controller mixin is a Python class, so the bound class takes it as its second base once
// it exists (CPython accepts the change for these layouts): isinstance(driver, RapidSteerer)
// holds, and a Python subclass reaches the mixin's operations and its abstract-method check.
void addSteererBase(py::object cls) {
    using orv::binding::attrOf;
    py::object steerer = attrOf(orv::binding::drivers::extensionModule(), "RapidSteerer");
    // Assigning __bases__ replaces the whole tuple, so Device has to be listed again, and first.
    // Names bound on the class itself, then those of Device, are found before the mixin's.
    orv::binding::setAttrOf(cls, "__bases__", py::make_tuple(py::type::of<orv::Device>(), steerer));
}

}  // namespace

// Runs the steps in the order they depend on each other: vocabulary, class, methods, then the
// extra base. The cls used here and driver.cls() in the helpers refer to the same class, so it
// makes no difference which of them a method is added through.
ORV_FAMILY_BINDING(quarncora) {
    bindVocabulary(module);
    DriverBinding<QuarnCora> driver(module, "QuarnCora", positionalInit<QuarnCora>("QuarnCora"));
    driver.op("getSysStatus", &QuarnCora::getSysStatus, doc::getSysStatus)
        .op("setLoFreq", &QuarnCora::setLoFreq, py::arg("lo_freq") = 21000000, doc::setLoFreq)
        .op("getLoFreq", &QuarnCora::getLoFreq, doc::getLoFreq)
        .op("getLoStatus", &QuarnCora::getLoStatus, doc::getLoStatus)
        .op("setRFFreq", &QuarnCora::setRFFreq, py::arg("rf_freq") = 28000000, doc::setRFFreq)
        .op("getRFFreq", &QuarnCora::getRFFreq, doc::getRFFreq)
        .op("setRefSource", &QuarnCora::setRefSource, py::arg("source") = 0, doc::setRefSource)
        .op("getRefSource", &QuarnCora::getRefSource, doc::getRefSource)
        .op("setRFMode", &QuarnCora::setRFMode, py::arg("rf_mode"), doc::setRFMode)
        .op("getRFMode", &QuarnCora::getRFMode, doc::getRFMode)
        .op("getUdRange", &QuarnCora::getUdRange, doc::getUdRange)
        .op("setUdGain", &QuarnCora::setUdGain, py::arg("polar"), py::arg("rf_mode"),
            py::arg("gain_db"), doc::setUdGain)
        .op("checkHarmonic", &QuarnCora::checkHarmonic, py::arg("lo_freq"), py::arg("if_freq"),
            py::arg("bandwidth"), doc::checkHarmonic);
    auto& cls = driver.cls();
    cls.doc() = doc::quarnCora;
    // The core function is called without an object; the ignored first parameter is there so that
    // Python can call it as an ordinary method on a driver. _Deg2Step below follows the same
    // pattern.
    cls.def(
        "_dB2Step",
        [](const QuarnCora&, const Value& dB, const Value& ic) {
            return QuarnCora::dB2Step(dB, ic);
        },
        py::arg("dB"), py::arg("ic"));
    cls.def(
        "_Deg2Step", [](const QuarnCora&, const Value& deg) { return QuarnCora::deg2Step(deg); },
        py::arg("deg"));
    cls.def("_validate_not_external_control", &QuarnCora::validateNotExternalControl);
    bindFields(cls);
    bindSteering(driver);
    bindBeamOperations(driver);
    bindFastBeam(driver);
    addSteererBase(cls);
}
