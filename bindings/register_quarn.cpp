/*
 * Binds the Quarn driver and its model families as submodules that are also entered in
 * sys.modules. registerQuarn() completes the base module first: enumerations, the Quarn class with
 * its fields, managers and operations, then the forwarders to the table managers. The model
 * modules follow, because their classes derive from Quarn and they read names from the base
 * module. The main module must already hold Device, DevInitState, the return types and the table
 * manager classes.
 */
#include <pybind11/stl.h>

#include "device_binding.hpp"
#include "forwarding.hpp"
#include "orv/base/errors.hpp"
#include "orv/drivers/quarn/quarn.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/drivers/quarn/quarn_models.hpp"
#include "orv/tables/cali_manager.hpp"
#include "orv/tables/tessel_manager.hpp"
#include "py_enums.hpp"
#include "register.hpp"
#include "ret_type_caster.hpp"
#include "value_caster.hpp"

// The beamformer family: the base driver with its enumerations and forwarded table
// operations (orvcore.qexdev.DevQuarn), and the three model modules.
namespace orv::binding {

namespace {

namespace q = orv::drivers::quarn;
using q::Quarn;
using release = py::call_guard<py::gil_scoped_release>;

// Parent must already be bound when a class is made with this: pybind11 refuses a base type it
// does not know.
template <class T, class Parent>
using DriverClass = py::class_<T, Parent, py::smart_holder>;

// Model constructors pass their positional arguments on and take no keyword.
template <class T, class Parent>
DriverClass<T, Parent> driverClass(py::module_& module, const char* name) {
    DriverClass<T, Parent> cls(module, name);
    const std::string className = name;
    cls.def(py::init([className](const py::args& args, const py::kwargs& kwargs) {
        // The loop only tests for emptiness: the first keyword found ends it with a TypeError
        // worded like Python's own.
        for (auto item : kwargs) {
            throw TypeError(className + ".__init__() got an unexpected keyword argument '" +
                            py::str(item.first).cast<std::string>() + "'");
        }
        // Four arguments are required; the fifth, the device interface, defaults to None. Self is
        // not counted, so three arguments give "takes 4 or 5 positional arguments but 3 were
        // given".
        if (args.size() < 4 || args.size() > 5) {
            throw TypeError(className + ".__init__() takes 4 or 5 positional arguments but " +
                            std::to_string(args.size()) + " were given");
        }
        py::object devinterface = args.size() == 5 ? py::object(args[4]) : py::none();
        return std::make_shared<T>(
            device::argsFromPython(args[0], args[1], args[2], args[3], devinterface));
    }));
    device::installTwoPhaseInit(cls);
    device::bindPickling<T>(cls);
    return cls;
}

// Converts the whole sequence before returning, so a bad item throws while the caller's field
// still has its old value: assigning [0, 1, "x"] changes nothing. An empty sequence is accepted
// and gives an empty list.
std::vector<std::int64_t> intList(const Value& v, const char* field) {
    if (!v.isSequence()) throw TypeError(std::string(field) + " must be a list of integers");
    std::vector<std::int64_t> out;
    for (const Value& item : v.items()) {
        if (!item.isInt()) throw TypeError(std::string(field) + " must be a list of integers");
        out.push_back(item.asInt());
    }
    return out;
}

Value listOf(const std::vector<std::int64_t>& items) {
    ValueList out(items.begin(), items.end());
    return Value(std::move(out));
}

template <class Manager>
py::object managerOrNone(const std::shared_ptr<Manager>& manager) {
    return manager ? py::cast(manager) : py::none();
}

// None becomes a null pointer, which is how Python clears a manager; an object of another class
// fails in the cast, before the driver is touched.
template <class Manager>
std::shared_ptr<Manager> managerFrom(const py::object& value) {
    return value.is_none() ? nullptr : value.cast<std::shared_ptr<Manager>>();
}

// Every field reads as a copy; assigning replaces it in the driver.
void bindValueFields(DriverClass<Quarn, Device>& cls) {
#define ORV_VALUE_FIELD(py_name, member)                  \
    cls.def_property(                                     \
        py_name, [](const Quarn& d) { return d.member; }, \
        [](Quarn& d, const Value& v) { d.member = v; })
    ORV_VALUE_FIELD("_supportDevTypes", supportDevTypes);
    ORV_VALUE_FIELD("_freq", freq);
    ORV_VALUE_FIELD("_tessel_name", tesselName);
    ORV_VALUE_FIELD("_rf_mode", rfMode);
    ORV_VALUE_FIELD("_TC_config_defalut", tcConfigDefault);
    ORV_VALUE_FIELD("_TC_config", tcConfig);
    ORV_VALUE_FIELD("_dev_config", devConfig);
    ORV_VALUE_FIELD("_ui_config", uiConfig);
#undef ORV_VALUE_FIELD
// These keep their C++ member type: pybind11 converts on assignment and raises TypeError for a
// value that does not fit.
#define ORV_PLAIN_FIELD(py_name, member) cls.def_readwrite(py_name, &Quarn::member)
    ORV_PLAIN_FIELD("_dfu_support", dfuSupport);
    ORV_PLAIN_FIELD("_num_board", numBoard);
    ORV_PLAIN_FIELD("_num_ic_per_board", numIcPerBoard);
    ORV_PLAIN_FIELD("_num_channel_per_ic", numChannelPerIc);
    ORV_PLAIN_FIELD("_num_channel_per_row", numChannelPerRow);
    ORV_PLAIN_FIELD("_num_polarization", numPolarization);
    ORV_PLAIN_FIELD("_beam_storage_limit", beamStorageLimit);
    ORV_PLAIN_FIELD("_beam_saving_count", beamSavingCount);
    ORV_PLAIN_FIELD("_pre_load_table", preLoadTable);
    ORV_PLAIN_FIELD("_load_beam_table", loadBeamTable);
#undef ORV_PLAIN_FIELD
    // Each read builds a new list, so appending to it leaves the driver as it was; a change needs
    // an assignment, which goes through intList().
    cls.def_property(
        "_ic_order", [](const Quarn& d) { return listOf(d.icOrder); },
        [](Quarn& d, const Value& v) { d.icOrder = intList(v, "_ic_order"); });
    cls.def_property(
        "_chain_ic_map", [](const Quarn& d) { return listOf(d.chainIcMap); },
        [](Quarn& d, const Value& v) { d.chainIcMap = intList(v, "_chain_ic_map"); });
}

void bindManagers(DriverClass<Quarn, Device>& cls) {
    using tables::CalibrationTableManager;
    using tables::TesselTableManager;
    cls.def_property(
        "_cali_mgt", [](const Quarn& d) { return managerOrNone(d.caliMgt()); },
        [](Quarn& d, const py::object& v) {
            d.setCaliMgt(managerFrom<CalibrationTableManager>(v));
        });
    cls.def_property(
        "_tessel_mgt", [](const Quarn& d) { return managerOrNone(d.tesselMgt()); },
        [](Quarn& d, const py::object& v) { d.setTesselMgt(managerFrom<TesselTableManager>(v)); });
    // No manager class is named here: the beam manager travels as a plain Value, so its type is
    // not checked on assignment.
    cls.def_property(
        "_beam_mgt", [](const Quarn& d) { return d.beamMgt(); },
        [](Quarn& d, const Value& v) { d.setBeamMgt(v); });
}

void bindOperations(DriverClass<Quarn, Device>& cls) {
    // The qualified call switches virtual dispatch off, so Quarn's own initDevCmd() runs even when
    // the object is a derived model.
    cls.def("_initDevCmd", [](Quarn& d) { d.Quarn::initDevCmd(); });
    // release() drops the GIL for the C++ body only: arguments are converted before it and the
    // result after it, with the GIL held. Code reached from these operations must take the GIL
    // before touching Python, as PyDeviceLink does.
    cls.def("_instanceInit", &Quarn::instanceInit, py::arg("is_custom_calibration") = false,
            release());
    cls.def("_getRFLayout", &Quarn::getRFLayout, release());
    cls.def("queryHWVer", &Quarn::queryHWVer, release());
    cls.def("queryMAC", &Quarn::queryMAC, release());
    cls.def("getRFMode", &Quarn::getRFMode, release());
    cls.def("_getICRFMode", &Quarn::getICRFMode, py::arg("mode") = py::none(), release());
    cls.def("_loadCalibrationTable", &Quarn::loadCalibrationTable, py::arg("forceLoad") = false,
            release());
    cls.def("_loadTesselTable", &Quarn::loadTesselTable, py::arg("preLoad") = false, release());
    // No release() here, nor on the two counts at the end: they run with the GIL held and so must
    // not wait for a thread that needs it.
    cls.def("_constructDefaultTC", &Quarn::constructDefaultTC, py::arg("per_IC_config"));
    cls.def("queryTCEnable", &Quarn::queryTCEnable, release());
    cls.def("queryTCConfig", &Quarn::queryTCConfig, release());
    cls.def("_checkTCConfig", &Quarn::checkTCConfig, release());
    cls.def("_setTCChainConfig", &Quarn::setTCChainConfig, py::arg("chain_idx"), release());
    cls.def("getBoardCount", &Quarn::getBoardCount);
    cls.def("getChannelCount", &Quarn::getChannelCount, py::arg("inBoard") = false);
}

// The table managers whose operations every beamformer offers as its own, in the order
// they are installed. The beam-table manager joins once the library has one.
py::list proxyMethods(py::module_& m) {
    auto names = [](std::initializer_list<const char*> list) {
        py::list out;
        for (const char* n : list) out.append(n);
        return out;
    };
    // Each entry is a tuple: the driver attribute that holds the manager, the manager's class, and
    // the method names to offer. Reading a class that m lacks raises AttributeError, so the table
    // managers must be registered earlier.
    py::list entries;
    entries.append(py::make_tuple("_cali_mgt", m.attr("CalibrationTableManager"),
                                  names({"getFrequencyList", "checkCaliTableLocation",
                                         "queryCaliTableVer", "getDR", "getCOMDR", "getELEDR"})));
    entries.append(py::make_tuple("_tessel_mgt", m.attr("TesselTableManager"),
                                  names({"getTesselList", "getTesselInfo", "setTesselInfo",
                                         "deleteTesselInfo", "saveTesselFile"})));
    // Tested once, at registration: a class added to m later is not picked up.
    if (py::hasattr(m, "BeamPatternTableManager")) {
        entries.append(
            py::make_tuple("_beam_mgt", m.attr("BeamPatternTableManager"),
                           names({"getBeamIdStorage", "getBeamPattern", "setBeamPattern"})));
    }
    return entries;
}

// A driver module as the registry names it. Names it does not hold itself are looked up
// in the table-manager module when first asked for, as a star import of it would give:
// that module imports this extension, so it cannot be read while the extension loads.
py::module_ driverModule(py::module_& m, const char* name, bool withTableNames) {
    py::module_ module = m.def_submodule(name);
    const std::string qualified = std::string("orvcore.qexdev.") + name;
    // Set before any class is bound, since pybind11 copies the scope's __name__ into a class's
    // __module__, by which pickle finds the class again. For "DevTavel" it is
    // orvcore.qexdev.DevTavel.
    module.attr("__name__") = qualified;
    if (withTableNames) {
        module.def("__getattr__", [](const std::string& attr) -> py::object {
            py::module_ tables = py::module_::import("orvcore.qexdev.QEXTableManager");
            if (attr.rfind("_", 0) != 0 && py::hasattr(tables, attr.c_str())) {
                return tables.attr(attr.c_str());
            }
            throw AttributeError("module 'orvcore.qexdev.DevQuarn' has no attribute '" + attr +
                                 "'");
        });
    }
    // def_submodule() files the module under m's own name; this entry lets an import of the
    // qualified name find the same object.
    py::module_::import("sys").attr("modules")[qualified.c_str()] = module;
    return module;
}

void bindBase(py::module_& m, py::module_& module) {
    for (const EnumType* type : q::quarnEnumTypes()) enums::registerType(module, *type);
    forwarding::bindProxyMethod(module);
    auto cls = driverClass<Quarn, Device>(module, "Quarn");
    bindValueFields(cls);
    bindManagers(cls);
    bindOperations(cls);
    // Built once and used twice: the list published as proxy_methods is also the one the
    // forwarders are installed from.
    py::list proxies = proxyMethods(m);
    module.attr("proxy_methods") = proxies;
    module.attr("Device") = m.attr("Device");
    module.attr("DevInitState") = m.attr("DevInitState");
    // A second name for the same class, so members reached through State and DevInitState are
    // identical.
    module.attr("State") = m.attr("DevInitState");
    module.attr("deny_when_custom_calibration") = m.attr("deny_when_custom_calibration");
    forwarding::installForwarders(module, cls, proxies, m.attr("deny_when_custom_calibration"));
}

template <class Family, class... Bands>
void bindModels(py::module_& m, py::module_& module, const char* family,
                const char* const (&bandNames)[sizeof...(Bands)]) {
    module.attr("QEXDevType") = m.attr("QEXDevType");
    // Read through m, where driverModule() placed the base module; bindBase() must have put Quarn
    // there by now.
    module.attr("Quarn") = m.attr("DevQuarn").attr("Quarn");
    // The family class comes before its bands because each of them names it as its base.
    driverClass<Family, Quarn>(module, family);
    // The comma fold runs left to right, so names and types pair by position: bandNames[0],
    // "Tavel28A", goes with q::Tavel28A. Reordering one list at a call without the other would
    // bind classes under the wrong names.
    std::size_t i = 0;
    (driverClass<Bands, Family>(module, bandNames[i++]), ...);
}

}  // namespace

void registerQuarn(py::module_& m) {
    py::module_ base = driverModule(m, "DevQuarn", true);
    bindBase(m, base);
    py::module_ tavel = driverModule(m, "DevTavel", false);
    bindModels<q::Tavel, q::Tavel28A, q::Tavel26A, q::Tavel39A>(
        m, tavel, "Tavel", {"Tavel28A", "Tavel26A", "Tavel39A"});
    // The class object itself is shared, so a TCField taken from either module is the same type.
    tavel.attr("TCField") = base.attr("TCField");
    tavel.attr("RetType") = m.attr("RetType");
    tavel.attr("RetCode") = m.attr("RetCode");
    py::module_ brio = driverModule(m, "DevQuarnBrio", false);
    bindModels<q::QuarnBrio, q::QuarnBrio28A, q::QuarnBrio26A, q::QuarnBrio39A>(
        m, brio, "QuarnBrio", {"QuarnBrio28A", "QuarnBrio26A", "QuarnBrio39A"});
    py::module_ alto = driverModule(m, "DevQuarnAlto", false);
    // This family lists 26A before 28A, in the types and the names alike; the two lists must
    // change together.
    bindModels<q::QuarnAlto, q::QuarnAlto26A, q::QuarnAlto28A, q::QuarnAlto39A>(
        m, alto, "QuarnAlto", {"QuarnAlto26A", "QuarnAlto28A", "QuarnAlto39A"});
}

}  // namespace orv::binding
