/*
 * Builds the Python side of the beamformer drivers: a base module with the Quarn class, and three
 * model modules whose classes derive from it. The family binding at the end drives everything. It
 * registers the enumerations, binds Quarn and has the bind helpers add fields and operations, then
 * installs the forwarders to the table managers, and last builds the model modules, which need the
 * finished base module. Calls that may reach the instrument run as device operations without the
 * GIL, so Python arguments are converted before such a call starts and Python results are built
 * after it ends.
 */
#include <pybind11/stl.h>

#include <functional>

#include "drivers/driver_kit.hpp"
#include "drivers/ic_mode_object.hpp"
#include "drivers/quarn/quarn_docs.hpp"
#include "host_calls/python_call.hpp"
#include "objects/native_part.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/drivers/quarn/quarn_models.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/tables/beam_manager.hpp"
#include "orv/tables/cali_manager.hpp"
#include "orv/tables/tessel_manager.hpp"
#include "shared_types/py_enums.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"
#include "tables/forwarding.hpp"

// The beamformer family: orvcore.qexdev.DevQuarn (the base driver, its enumerations and
// the table operations it forwards) and one module per model (DevTavel, DevQuarnBrio,
// DevQuarnAlto).
namespace orv::binding::drivers {

namespace {

namespace q = orv::drivers::quarn;
using q::Quarn;
using QuarnClass = DriverBinding<Quarn>::Class;

// A manager field: the manager itself, or None; assigning takes a manager or None.
template <class Manager, auto Get, auto Set>
void managerField(QuarnClass& cls, const char* name) {
    // Get and Set are template arguments, so both lambdas capture nothing. std::invoke accepts a
    // pointer to a data member as well as one to a member function, so either kind can be passed
    // as Get or Set.
    cls.def_property(
        name,
        [](const Quarn& d) -> py::object {
            const auto& m = std::invoke(Get, d);
            return m ? py::cast(m) : py::none();
        },
        [](Quarn& d, const py::object& v) {
            // None is turned into a null pointer before heldObject is asked for a manager, so
            // assigning None hands the setter nullptr.
            std::invoke(Set, d, v.is_none() ? nullptr : heldObject<Manager>(v));
        });
}

// Every field reads as a copy; assigning replaces it in the driver.
void bindFields(QuarnClass& cls) {
// The macro pastes the member's name into a getter and a setter. Because a read gives a copy,
// Python code that edits a dictionary it got from one of these fields must assign it back for the
// driver to see the change.
#define ORV_FIELD(py_name, member)                               \
    cls.def_property(                                            \
        py_name, [](const Quarn& d) { return Value(d.member); }, \
        [](Quarn& d, const Value& v) { d.member = v; })
    ORV_FIELD("_supportDevTypes", supportDevTypes);
    ORV_FIELD("_freq", freq);
    ORV_FIELD("_tessel_name", tesselName);
    ORV_FIELD("_rf_mode", rfMode);
    ORV_FIELD("_TC_config_defalut", tcConfigDefault);
    ORV_FIELD("_TC_config", tcConfig);
    ORV_FIELD("_dev_config", devConfig);
    ORV_FIELD("_ui_config", uiConfig);
#undef ORV_FIELD
    // These go through pybind11's caster for each member's declared type. A value that the caster
    // rejects raises TypeError and leaves the member as it was.
    cls.def_readwrite("_dfu_support", &Quarn::dfuSupport)
        .def_readwrite("_num_board", &Quarn::numBoard)
        .def_readwrite("_num_ic_per_board", &Quarn::numIcPerBoard)
        .def_readwrite("_num_channel_per_ic", &Quarn::numChannelPerIc)
        .def_readwrite("_num_channel_per_row", &Quarn::numChannelPerRow)
        .def_readwrite("_num_polarization", &Quarn::numPolarization)
        .def_readwrite("_beam_storage_limit", &Quarn::beamStorageLimit)
        .def_readwrite("_beam_saving_count", &Quarn::beamSavingCount)
        .def_readwrite("_pre_load_table", &Quarn::preLoadTable)
        .def_readwrite("_load_beam_table", &Quarn::loadBeamTable);
    // Reading builds a Python-facing list from the stored integers, so changing that list does not
    // change the driver's order. On assignment toInts runs before the member is written, so the
    // old order stays if the conversion throws. The chain map below works the same way.
    cls.def_property(
        "_ic_order", [](const Quarn& d) { return q::toList(d.icOrder); },
        [](Quarn& d, const Value& v) { d.icOrder = q::toInts(v, "_ic_order"); });
    cls.def_property(
        "_chain_ic_map", [](const Quarn& d) { return q::toList(d.chainIcMap); },
        [](Quarn& d, const Value& v) { d.chainIcMap = q::toInts(v, "_chain_ic_map"); });
    managerField<tables::CalibrationTableManager, &Quarn::caliMgt, &Quarn::setCaliMgt>(cls,
                                                                                       "_cali_mgt");
    managerField<tables::TesselTableManager, &Quarn::tesselMgt, &Quarn::setTesselMgt>(
        cls, "_tessel_mgt");
    managerField<tables::BeamPatternTableManager, &Quarn::beamMgt, &Quarn::setBeamMgt>(cls,
                                                                                       "_beam_mgt");
}

void bindOperations(DriverBinding<Quarn>& quarn) {
    // Plain def calls this with the GIL held and outside asOperation, unlike _getRFLayout just
    // below, which is wrapped by hand. Keep that wrapping on any call that may wait for the
    // instrument, or other Python threads stand still meanwhile.
    quarn.cls().def("_constructDefaultTC", &Quarn::constructDefaultTC, py::arg("per_IC_config"),
                    quarn_docs::kConstructDefaultTC);
    quarn.cls().def(
        "_getRFLayout",
        [](Quarn& d) { return device::asOperation(d, [&] { return d.getRFLayout(); }); },
        quarn_docs::kGetRFLayout);
    quarn
        .op("_instanceInit", &Quarn::instanceInit, py::arg("is_custom_calibration") = false,
            quarn_docs::kInstanceInit)
        .op("queryHWVer", &Quarn::queryHWVer, quarn_docs::kQueryHWVer)
        .op("queryMAC", &Quarn::queryMAC, quarn_docs::kQueryMAC)
        .op("getRFMode", &Quarn::getRFMode, quarn_docs::kGetRFMode)
        .op("_loadCalibrationTable", &Quarn::loadCalibrationTable, py::arg("forceLoad") = false,
            quarn_docs::kLoadCalibrationTable)
        .op("_loadTesselTable", &Quarn::loadTesselTable, py::arg("preLoad") = false,
            quarn_docs::kLoadTesselTable)
        .op("queryTCEnable", &Quarn::queryTCEnable, quarn_docs::kQueryTCEnable)
        .op("queryTCConfig", &Quarn::queryTCConfig, quarn_docs::kQueryTCConfig)
        .op("_checkTCConfig", &Quarn::checkTCConfig, quarn_docs::kCheckTCConfig)
        .op("_setTCChainConfig", &Quarn::setTCChainConfig, py::arg("chain_idx"),
            quarn_docs::kSetTCChainConfig)
        .op("getBoardCount", &Quarn::getBoardCount, quarn_docs::kGetBoardCount)
        .op("getChannelCount", &Quarn::getChannelCount, py::arg("inBoard") = false,
            quarn_docs::kGetChannelCount)
        .op("getTemperatureADC", &Quarn::getTemperatureADC, quarn_docs::kGetTemperatureADC);
    // The result is of one of two types, so Python callers must tell an _ICMode member from a
    // failed RetType before using it. A call without a mode passes None on to the driver.
    quarn.cls().def(
        "_getICRFMode",
        [](Quarn& d, const Value& mode) {
            return icModeObject(d, [&] { return d.getICRFMode(mode); });
        },
        py::arg("mode") = py::none(), quarn_docs::kGetICRFMode);
    quarn.cls().def(
        "exportDevLog",
        [](Quarn& d, const py::object& export_folder) {
            // The folder is converted here, while the GIL is still held. The operation below runs
            // without it and so must work on the Value and not on the Python object.
            Value folder = pathValue(export_folder);
            return device::asOperation(d, [&] { return d.exportDevLog(folder); });
        },
        py::arg("export_folder") = ".", quarn_docs::kExportDevLog);
}

// Register-level control: RF mode, addressing, the chain command and the raw setters.
void bindRegisterControl(DriverBinding<Quarn>& quarn) {
    // These three are called with the GIL held. If one of them came to wait for the instrument, it
    // would hold up the other Python threads for that time.
    quarn.cls()
        .def("_phaseDegShift", &Quarn::phaseDegShift, py::arg("deg"), py::arg("step") = 5,
             py::arg("divide") = true, quarn_docs::kPhaseDegShift)
        .def("_convertChainICCh", &Quarn::convertChainICCh, py::arg("channel"), py::arg("board"),
             quarn_docs::kConvertChainICCh)
        .def("_convertBoard", &Quarn::convertBoard, py::arg("board"), quarn_docs::kConvertBoard);
    // Defaults are evaluated once, when the binding is made. The py::list() given for config_list
    // is therefore one object shared by the calls that leave the argument out, and code that
    // changed it in place would alter the default for later calls.
    quarn
        .op("setRFMode", &Quarn::setRFMode, py::arg("mode"), py::arg("slots") = py::none(),
            quarn_docs::kSetRFMode)
        .op("_setChainConfig", &Quarn::setChainConfig, py::arg("mode"), py::arg("chain_idx"),
            py::arg("beamId") = 0, py::arg("config_list") = py::list(), quarn_docs::kSetChainConfig)
        .op("_setDevConfig", &Quarn::setDevConfig, py::arg("board"), py::arg("channel"),
            py::arg("field"), py::arg("value"), quarn_docs::kSetDevConfig)
        .op("switchChannel", &Quarn::switchChannel, py::arg("channel"), py::arg("disable"),
            py::arg("board") = -1, quarn_docs::kSwitchChannel)
        .op("setChannelPhaseStep", &Quarn::setChannelPhaseStep, py::arg("channel"),
            py::arg("phase_step"), py::arg("board") = -1, quarn_docs::kSetChannelPhaseStep)
        .op("setChannelGainStep", &Quarn::setChannelGainStep, py::arg("channel"),
            py::arg("gain_step"), py::arg("board") = -1, quarn_docs::kSetChannelGainStep)
        .op("setComGainStep", &Quarn::setComGainStep, py::arg("gain_step"), py::arg("board") = -1,
            quarn_docs::kSetComGainStep)
        .op("getChannelSwitch", &Quarn::getChannelSwitch, py::arg("mode"),
            py::arg("polar") = py::none(), py::arg("chain") = 1, quarn_docs::kGetChannelSwitch);
}

// Drops the first `count` items of a caller's list, as the setter's pop(0) calls would have.
void dropFront(const py::object& values, std::size_t count) {
    // Only a list, or a subclass of one, can be shortened in place; a tuple or a single number is
    // left as it is. The slice is clamped to the list's length: with a count of 4, a list of six
    // items keeps its last two, and a list of three ends up empty. A list subclass may run its own
    // Python code for the deletion, which is why the call goes through the gate.
    if (count == 0 || !PyList_Check(values.ptr())) return;
    throughGate(
        [&] { return PySequence_DelSlice(values.ptr(), 0, static_cast<Py_ssize_t>(count)); });
}

// Gains and phases in user units: device control, the range checks, the setters and the
// read-back.
void bindGainControl(DriverBinding<Quarn>& quarn) {
    // pybind11 turns a default into a Python object at the moment of binding, so the conversion of
    // this enumeration value to Python must already work when this function runs.
    const Value dual(POLARIZATION::DUAL);
    quarn
        .op("_setDeviceControl", &Quarn::setDeviceControl, py::arg("mode"), py::arg("beamID") = 0,
            py::arg("refConfigList") = py::none(), quarn_docs::kSetDeviceControl)
        .op("_checkCommonGain", &Quarn::checkCommonGain, py::arg("mode"), py::arg("board_idx"),
            py::arg("user_com_gain"), py::arg("polar") = py::none(), quarn_docs::kCheckCommonGain)
        .op("_checkDR", &Quarn::checkDR, py::arg("mode"), py::arg("gain"),
            py::arg("polar") = py::none(), quarn_docs::kCheckDR)
        .op("setIcChannelGain", &Quarn::setIcChannelGain, py::arg("board"), py::arg("ch_gain"),
            py::arg("common_gain") = py::none(), py::arg("polar") = dual,
            py::arg("applySetting") = true, quarn_docs::kSetIcChannelGain)
        .op("getBeamGainList", &Quarn::getBeamGainList, py::arg("polar") = dual,
            quarn_docs::kGetBeamGainList)
        .op("getBeamPhaseList", &Quarn::getBeamPhaseList, py::arg("polar") = dual,
            quarn_docs::kGetBeamPhaseList);
    // An accepted list comes back as the caller's own object.
    quarn.cls().def(
        "_checkIcChannelGain",
        [](Quarn& d, const Value& mode, const Value& board_idx, const py::object& gain,
           const Value& user_com_gain, const Value& polar) {
            // gain is taken as a Python object so that its identity is kept for the answer. The
            // check itself works on this Value, made while the GIL is held.
            const Value gains = gain.cast<Value>();
            const RetType checked = device::asOperation(d, [&] {
                return d.checkIcChannelGain(mode, board_idx, gains, user_com_gain, polar);
            });
            py::object out = retTypeToPython(checked);
            // On success RetData is replaced by the very object passed in, so "result.RetData is
            // gain" holds in Python. A failed check keeps whatever RetData the driver gave it.
            if (checked.ok()) setAttrOf(out, "RetData", gain);
            return out;
        },
        py::arg("mode"), py::arg("board_idx"), py::arg("gain"),
        py::arg("user_com_gain") = py::none(), py::arg("polar") = py::none(),
        quarn_docs::kCheckIcChannelGain);
    // Setting every channel takes its values from the front of the caller's lists.
    quarn.cls().def(
        "setChannelGainPhase",
        [](Quarn& d, const Value& channel, const py::object& gain_db, const py::object& phase_deg,
           const Value& polar, const Value& board, const Value& applySetting) {
            // Both conversions come before the try block. If either throws, the setter has not run
            // and nothing is removed from the caller's lists.
            const Value gains = gain_db.cast<Value>();
            const Value phases = phase_deg.cast<Value>();
            // The setter reports through this how many gains and phases it has used. It is
            // declared outside the try block because the counts are also needed when the setter
            // throws part of the way.
            Quarn::ValuesTaken taken;
            // Each list is cut by its own count. With 8 gains and 8 phases used, two lists of 16
            // keep their last 8 items each. If the caller passes one list for both arguments, it
            // is cut twice, here losing all 16. This calls into Python, so it has to stay outside
            // the operation.
            auto shorten = [&] {
                dropFront(gain_db, taken.gains);
                dropFront(phase_deg, taken.phases);
            };
            try {
                const RetType result = device::asOperation(d, [&] {
                    return d.setChannelGainPhase(channel, gains, phases, polar, board, applySetting,
                                                 &taken);
                });
                shorten();
                return result;
            } catch (abi::__forced_unwind&) {
                // This handler must come before catch (...), since handlers are tried in order.
                // The general one would call shorten() and so enter Python on a thread that the
                // interpreter is ending.
                parkForGood();  // ended by the interpreter's finalisation: nothing above may unwind
            } catch (...) {
                // Items used before the failure are still removed, so the lists show how far the
                // setter got. The bare throw then passes on the same exception, with its type
                // intact.
                shorten();
                throw;
            }
        },
        py::arg("channel"), py::arg("gain_db"), py::arg("phase_deg"), py::arg("polar") = dual,
        py::arg("board") = -1, py::arg("applySetting") = true, quarn_docs::kSetChannelGainPhase);
}

// Frequency and kit selection, beam steering, the beam table and fast parallel mode.
void bindSteering(DriverBinding<Quarn>& quarn) {
    // setBeamAngle may be called without polar or mode, whereas _checkBeam takes the same five
    // values with no defaults, so its callers must pass both explicitly.
    quarn
        .op("setOperatingFreq", &Quarn::setOperatingFreq, py::arg("freq"),
            quarn_docs::kSetOperatingFreq)
        .op("getOperatingFreq", &Quarn::getOperatingFreq, quarn_docs::kGetOperatingFreq)
        .op("selectTessel", &Quarn::selectTessel, py::arg("kitName"), quarn_docs::kSelectTessel)
        .op("setBeamAngle", &Quarn::setBeamAngle, py::arg("gain_db"), py::arg("theta"),
            py::arg("phi"), py::arg("polar") = Value(POLARIZATION::DUAL),
            py::arg("mode") = py::none(), quarn_docs::kSetBeamAngle)
        .op("_checkBeam", &Quarn::checkBeam, py::arg("mode"), py::arg("gain_db"), py::arg("theta"),
            py::arg("phi"), py::arg("polar"), quarn_docs::kCheckBeam)
        .op("_convertAngleToPhaseMatrix", &Quarn::convertAngleToPhaseMatrix, py::arg("theta"),
            py::arg("phi"), quarn_docs::kConvertAngleToPhaseMatrix)
        .op("_loadBeamPatternTable", &Quarn::loadBeamPatternTable, py::arg("forceLoad") = false,
            py::arg("syncToDev") = false, quarn_docs::kLoadBeamPatternTable)
        .op("_syncBeamPatternTable", &Quarn::syncBeamPatternTable, py::arg("mode"),
            py::arg("beamId"), py::arg("step"), quarn_docs::kSyncBeamPatternTable)
        .op("setFastParallelMode", &Quarn::setFastParallelMode, py::arg("toEnable"),
            quarn_docs::kSetFastParallelMode)
        .op("getFastParallelMode", &Quarn::getFastParallelMode, quarn_docs::kGetFastParallelMode);
}

// A class operation reading the module's TAVEL_DISABLED_METHODS when called.
py::object classOperation(py::cpp_function function) {
    // PyClassMethod_New returns a new reference, which steal takes over without counting it again.
    // The classmethod object keeps its own reference to the function, so the local cpp_function
    // may go away. Python passes the class as first argument, which is why the functions wrapped
    // here take one parameter they do not use.
    return py::reinterpret_steal<py::object>(PyClassMethod_New(function.ptr()));
}

// The board class's TC setter and the names it switches off, read from its module.
void bindTavel(py::module_& tavel) {
    // Tuples cannot be changed, so each step builds a new one: (), then ("a",), then ("a", "b").
    // The order is that of disabledMethodNames().
    py::tuple disabled;
    for (const std::string& name : q::Tavel::disabledMethodNames()) {
        disabled = disabled + py::make_tuple(name);
    }
    tavel.attr("TAVEL_DISABLED_METHODS") = disabled;
    py::object cls = tavel.attr("Tavel");
    // is_method makes Python bind the function to the instance; without it t would not be filled
    // in. The bands derived from Tavel find the operation by normal attribute lookup, although
    // they were bound before it was added.
    cls.attr("setTCConfig") = py::cpp_function(
        [](q::Tavel& t, const Value& config, const Value& board) {
            return device::asOperation(t, [&] { return t.setTCConfig(config, board); });
        },
        py::name("setTCConfig"), py::is_method(cls), py::arg("config"), py::arg("board") = 1,
        quarn_docs::kSetTCConfig);
    // The lambdas below keep a counted reference to the module and look the tuple up at each call.
    // Python code that replaces TAVEL_DISABLED_METHODS therefore changes both answers at once,
    // which a tuple captured here would not allow.
    py::module_ module = tavel;
    cls.attr("get_disabled_methods") = classOperation(py::cpp_function(
        [module](const py::object&) { return tupleOf(attrOf(module, "TAVEL_DISABLED_METHODS")); },
        py::name("get_disabled_methods"), py::arg("cls"), quarn_docs::kGetDisabledMethods));
    cls.attr("is_method_disabled") = classOperation(py::cpp_function(
        [module](const py::object&, const py::object& name) {
            // A membership test on a tuple would just answer False for a number or None. The check
            // makes such a mistaken argument an error instead.
            if (!py::isinstance<py::str>(name)) throw TypeError("method_name must be str");
            return containsOf(attrOf(module, "TAVEL_DISABLED_METHODS"), name);
        },
        py::name("is_method_disabled"), py::arg("cls"), py::arg("method_name"),
        quarn_docs::kIsMethodDisabled));
}

py::list names(std::initializer_list<const char*> list) {
    py::list out;
    for (const char* n : list) out.append(n);
    return out;
}

// The managers whose operations every beamformer offers as its own, in installation order.
py::list proxyMethods(const py::module_& ext) {
    // Each entry holds an attribute of the driver, the manager class and the operation names to
    // offer. The attribute names repeat those given to managerField in bindFields, so rename them
    // in both places together.
    py::list entries;
    entries.append(py::make_tuple("_cali_mgt", attrOf(ext, "CalibrationTableManager"),
                                  names({"getFrequencyList", "checkCaliTableLocation",
                                         "queryCaliTableVer", "getDR", "getCOMDR", "getELEDR"})));
    entries.append(py::make_tuple("_tessel_mgt", attrOf(ext, "TesselTableManager"),
                                  names({"getTesselList", "getTesselInfo", "setTesselInfo",
                                         "deleteTesselInfo", "saveTesselFile"})));
    entries.append(py::make_tuple("_beam_mgt", attrOf(ext, "BeamPatternTableManager"),
                                  names({"getBeamIdStorage", "getBeamPattern", "setBeamPattern"})));
    return entries;
}

// The texts of a model module and of its family class.
struct ModelDocs {
    // These are bare pointers that own nothing, so the texts must outlive the binding step; the
    // callers pass string constants.
    const char* module;
    const char* family;
};

// Binds one band's class under its family. The class name, frequency and default TC come from the
// static Model::band, so the Python class follows that record. Family must already be bound, as
// pybind11 looks the base class up.
template <class Family, class Model>
void bindBand(py::module_& module, const char* familyName) {
    const q::Band& band = Model::band;
    DriverBinding<Model, Family> binding(module, band.className,
                                         positionalInit<Model>(band.className));
    // A band without a frequency of its own shows kDefaultFreqGHz in its help text. The fallback
    // here affects the text alone and sets nothing in the driver.
    binding.cls().doc() =
        quarn_docs::bandDoc(familyName, band.freqGHz.value_or(q::kDefaultFreqGHz), band.defaultTc);
}

// Makes one model module: first the shared names, then the family class under Quarn, then the
// bands under the family. The comma fold binds the bands from left to right in the order of the
// template arguments. The base module must already hold Quarn, which is both copied from it and
// used as the base class.
template <class Family, class... Bands>
py::module_ bindModel(const py::module_& ext, py::module_& base, const char* moduleName,
                      const char* familyName, const ModelDocs& docs) {
    py::module_ module = familyModule(moduleName);
    module.doc() = docs.module;
    // The module gets references to the existing classes and not new ones, so DevTavel.Quarn is
    // the same object as DevQuarn.Quarn and isinstance checks agree across modules.
    setAttrOf(module, "QEXDevType", attrOf(ext, "QEXDevType"));
    setAttrOf(module, "Quarn", attrOf(base, "Quarn"));
    DriverBinding<Family, Quarn> family(module, familyName, positionalInit<Family>(familyName));
    family.cls().doc() = docs.family;
    (bindBand<Family, Bands>(module, familyName), ...);
    return module;
}

}  // namespace

}  // namespace orv::binding::drivers

ORV_FAMILY_BINDING(quarn) {
    namespace q = orv::drivers::quarn;
    const py::module_ ext = extensionModule();
    module.doc() = quarn_docs::kModule;
    // The enumerations have to be in the module before the next three lines, which fetch _ICMode,
    // _ChField and TCField from it to set their texts.
    for (const orv::EnumType* type : q::quarnEnumTypes()) enums::registerType(module, *type);
    attrOf(module, "_ICMode").doc() = quarn_docs::kICMode;
    attrOf(module, "_ChField").doc() = quarn_docs::kChField;
    attrOf(module, "TCField").doc() = quarn_docs::kTCField;
    for (const char* name : {"Device", "DevInitState", "deny_when_custom_calibration"}) {
        setAttrOf(module, name, attrOf(ext, name));
    }
    // State is a second name for the same DevInitState class, so members reached through either
    // name are identical.
    setAttrOf(module, "State", attrOf(ext, "DevInitState"));
    forwarding::bindProxyMethod(module, quarn_docs::kProxyMethod);
    // The class object must exist before the bind helpers below can add to it. They share this one
    // binding and attach their members to the same Python class.
    DriverBinding<q::Quarn> quarn(module, "Quarn", positionalInit<q::Quarn>("Quarn"));
    quarn.cls().doc() = quarn_docs::kQuarn;
    bindFields(quarn.cls());
    bindOperations(quarn);
    bindRegisterControl(quarn);
    bindGainControl(quarn);
    bindSteering(quarn);
    // The same list object is published as proxy_methods and handed to installForwarders, so the
    // table Python sees is the one the forwarders were installed from.
    py::list proxies = proxyMethods(ext);
    setAttrOf(module, "proxy_methods", proxies);
    forwarding::installForwarders(module, quarn.cls(), proxies,
                                  attrOf(ext, "deny_when_custom_calibration"));

    // The returned module is kept because Tavel needs more than the common steps: the extra names
    // below, and then bindTavel, which reads the Tavel class from the module and so must follow
    // this call.
    py::module_ tavel = bindModel<q::Tavel, q::Tavel28A, q::Tavel26A, q::Tavel39A>(
        ext, module, "DevTavel", "Tavel", {quarn_docs::kTavelModule, quarn_docs::kTavel});
    setAttrOf(tavel, "TCField", attrOf(module, "TCField"));
    for (const char* name : {"RetType", "RetCode"}) setAttrOf(tavel, name, attrOf(ext, name));
    bindTavel(tavel);
    // The returned module is not used here or for QuarnAlto, since neither family has additions
    // beyond what bindModel does.
    bindModel<q::QuarnBrio, q::QuarnBrio28A, q::QuarnBrio26A, q::QuarnBrio39A>(
        ext, module, "DevQuarnBrio", "QuarnBrio",
        {quarn_docs::kQuarnBrioModule, quarn_docs::kQuarnBrio});
    bindModel<q::QuarnAlto, q::QuarnAlto26A, q::QuarnAlto28A, q::QuarnAlto39A>(
        ext, module, "DevQuarnAlto", "QuarnAlto",
        {quarn_docs::kQuarnAltoModule, quarn_docs::kQuarnAlto});
    // The table module's public names, as a star import of it would offer them.
    reexportAll(module, "orvcore.qexdev.QEXTableManager");
}
