/*
 * Binds the antenna-kit manager, the delta-frequency manager and a settable clock for kit names to
 * Python. Callables passed to the kit methods are wrapped as C++ callbacks that convert the
 * arguments, call the Python object and turn its answer into a RetType. The kit manager's bindings
 * are spread over three helpers for state, loading and editing, which all add to the one class
 * object that registerTesselManager creates.
 */
#include <pybind11/stl.h>

#include <chrono>

#include "host_calls/python_call.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/tables/tessel_manager.hpp"
#include "orv/tables/tessel_names.hpp"
#include "orv/tables/ud_delta.hpp"
#include "register.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "tables/tables_docs.hpp"
#include "values/exact_str.hpp"
#include "values/path_object.hpp"
#include "values/truthy.hpp"
#include "values/value_caster.hpp"

// The antenna-kit and delta-frequency managers. Their calls keep the GIL: the files are a
// few hundred bytes, every callback is Python, and the GIL gives them the one caller at a
// time they are written for.
namespace orv::binding {

namespace {

using tables::TesselTableManager;
using tables::UDDeltaFreqTableManager;

// The type is checked after the conversion to a Value, so the refusal can name both the argument
// and the type found. Only the type is checked: zero or a negative number is returned as given.
std::int64_t count(const py::object& v, const char* name) {
    const Value n = fromPython(v);
    if (!n.isInt()) {
        throw TypeError(std::string("Argument '") + name +
                        "' has incorrect type (expected int, got " + n.typeName() + ")");
    }
    return n.asInt();
}

// Both kinds of callback pass the Python answer through here, so what a callable returns has to be
// convertible to a RetType.
RetType resultOf(const py::object& r) { return retTypeFrom(r, "a table callback"); }

tables::KitListCallback kitListCallback(const py::object& fn) {
    // None, the default for callback, is falsy and gives an empty function. The manager can thus
    // tell that no callback was given by testing the function itself.
    if (!truthy(fn)) return {};
    // fn is captured by value, so the callable stays alive with the callback. No GIL is taken
    // here, because the bound methods keep it throughout; releasing it around one of them would
    // call for a guard in this lambda, as layoutFrom has.
    return [fn](const Value& devtype, const Value& totalCh, const Value& supportDevs) {
        return resultOf(
            callPythonWith(fn, toPython(devtype), toPython(totalCh), toPython(supportDevs)));
    };
}

tables::KeywordCallback keywordCallback(const py::object& fn) {
    if (!truthy(fn)) return {};
    return [fn](const Dict& kwargs) {
        py::kwargs args;
        // The entries become keyword arguments: a Dict holding a: 1 and b: 2 ends in the call
        // fn(a=1, b=2). The keys therefore have to be strings, and the callable's parameter names
        // are part of the contract.
        for (std::size_t i = 0; i < kwargs.size(); ++i) {
            setItemOf(args, toPython(kwargs.keyAt(i)), toPython(kwargs.valueAt(i)));
        }
        return resultOf(callPython(fn, py::tuple(), args));
    };
}

[[noreturn]] void noAttribute(const char* cls, const char* name) {
    throw AttributeError(std::string("'") + cls + "' object has no attribute '" + name + "'");
}

void registerTesselState(py::class_<TesselTableManager, std::shared_ptr<TesselTableManager>>& cls) {
    using M = TesselTableManager;
    // The _TesselTableManager__ prefix is Python's mangling of a double-underscore attribute, so
    // the spelling after it must stay as it is, totol_ch included, for code that reads the private
    // names.
    cls.def_property("_tessel_name", &M::tesselName, &M::setTesselName)
        .def_property(
            "_TesselTable", [](const M& self) { return Value(self.tesselTable()); },
            [](M& self, const Value& table) {
                // Tested before asDict is called, so assigning anything else raises TypeError and
                // leaves the present table in place.
                if (!table.isDict()) throw TypeError("_TesselTable must be a dict");
                self.setTesselTable(table.asDict());
            })
        .def_property_readonly("_num_polarization", &M::numPolarization)
        .def_property_readonly("_TesselTableManager__devtype", &M::devtype)
        .def_property_readonly("_TesselTableManager__supportDevs", &M::supportDevs)
        .def_property_readonly("_TesselTableManager__totol_ch", &M::totalCh)
        .def_property_readonly("_TesselTableManager__web_mode", &M::webMode)
        .def_property_readonly("_TesselTableManager__fieldlimit",
                               [](const M& self) { return Value(self.fieldLimit()); })
        .def_property_readonly("_TesselTableManager__defaultDir", [](const M& self) {
            // The error carries the mangled name, since that is the attribute Python looked up.
            // Raising it lets hasattr() answer False while no directory is set.
            if (!self.defaultDir())
                noAttribute("TesselTableManager", "_TesselTableManager__defaultDir");
            return pathObject(*self.defaultDir());
        });
}

void registerTesselLoading(
    py::class_<TesselTableManager, std::shared_ptr<TesselTableManager>>& cls) {
    using M = TesselTableManager;
    cls.def("_getTesselTablePath", &M::tesselTablePaths)
        .def("parse", &M::parse, docs::tables::tesselParse)
        .def("_selectTessel", &M::selectTessel, py::arg("kitName"))
        .def(
            "getTesselList",
            [](M& self, const Value& forceRefresh, const py::object& callback) {
                // The callable must first become a KitListCallback, which is why this method needs
                // a lambda while its neighbours are bound directly. force_refresh goes on as a
                // Value and is not reduced to a bool here.
                return self.getTesselList(forceRefresh, kitListCallback(callback));
            },
            py::arg("force_refresh") = false, py::arg("callback") = py::none(),
            docs::tables::getTesselList)
        .def("getTesselInfo", &M::getTesselInfo, py::arg("kitName") = py::none(),
             py::arg("local") = false, docs::tables::getTesselInfo)
        .def("_TesselTableManager__checkTesselField", &M::checkTesselField, py::arg("field_name"),
             py::arg("field"));
}

void registerTesselEditing(
    py::class_<TesselTableManager, std::shared_ptr<TesselTableManager>>& cls) {
    using M = TesselTableManager;
    cls.def(
           "setTesselInfo",
           [](M& self, const Value& kitName, const Value& spacing, const Value& steeringH,
              const Value& steeringV, const Value& offsetTx, const Value& offsetRx,
              const Value& custom, const py::object& callback, const Value& devType,
              const Value& newKitName) {
               // pybind11 matches the py::arg names to the lambda's parameters by position, so a
               // change in the order of one list has to be made in the other, and it also changes
               // what positional callers pass.
               return self.setTesselInfo(kitName, spacing, steeringH, steeringV, offsetTx, offsetRx,
                                         custom, keywordCallback(callback), devType, newKitName);
           },
           py::arg("kitName"), py::arg("spacing"), py::arg("steeringH"), py::arg("steeringV"),
           py::arg("offsetTx"), py::arg("offsetRx"), py::arg("custom") = 1,
           py::arg("callback") = py::none(), py::arg("dev_type") = py::none(),
           py::arg("newKitName") = py::none(), docs::tables::setTesselInfo)
        .def(
            "deleteTesselInfo",
            [](M& self, const Value& kitName, const py::object& callback, const py::object& check) {
                // check may be any object; 0, None or an empty list counts as false.
                return self.deleteTesselInfo(kitName, keywordCallback(callback), truthy(check));
            },
            py::arg("kitName"), py::arg("callback") = py::none(), py::arg("check") = true,
            docs::tables::deleteTesselInfo)
        .def(
            "saveTesselFile",
            [](M& self, const Value& kitName, const py::object& callback, const py::object& check,
               const Value& context) {
                // kitName may be left out here and then arrives as None, whereas deleting and
                // renaming require a name. context is handed on as a Value without a check.
                return self.saveTesselFile(kitName, keywordCallback(callback), truthy(check),
                                           context);
            },
            py::arg("kitName") = py::none(), py::arg("callback") = py::none(),
            py::arg("check") = true, py::arg("context") = py::none(), docs::tables::saveTesselFile)
        .def(
            "_TesselTableManager__renameTessel",
            [](M& self, const Value& oldName, const Value& newName, const py::object& callback) {
                return self.renameTessel(oldName, newName, keywordCallback(callback));
            },
            py::arg("oldName"), py::arg("newName"), py::arg("callback") = py::none())
        .def(
            "computeTesselFullName",
            [](const M&, const py::object& kitName) {
                // The manager is not passed on: kitFullName gets the string alone, so the answer
                // does not depend on which instance is asked.
                return tables::kitFullName(strArgument(kitName, "kitName"));
            },
            py::arg("kitName"), docs::tables::computeTesselFullName)
        .def(
            "_TesselTableManager__checkTesselTimeFormat",
            [](const M&, const std::string& timeStr) { return tables::isKitTimeStamp(timeStr); },
            py::arg("time_str"));
}

void registerTesselManager(py::module_& m) {
    using M = TesselTableManager;
    py::class_<M, std::shared_ptr<M>> cls(m, "TesselTableManager", py::dynamic_attr(),
                                          docs::tables::tesselManager);
    cls.attr("__module__") = "orvcore.qexdev.QEXTableManager";
    // `path` is accepted and not used: kit files always live in the files directory.
    cls.def(py::init([](const Value& devtype, const py::object& totalCh, const py::object&,
                        const py::object& numPolar, const Value& supportDev,
                        const py::object& isWebMode) {
                // Both counts go through count, so a str for total_ch is refused with a message
                // that starts "Argument 'total_ch' has incorrect type". is_web_mode may be any
                // object.
                return std::make_shared<M>(devtype, count(totalCh, "total_ch"),
                                           count(numPolar, "num_polar"), supportDev,
                                           truthy(isWebMode));
            }),
            py::arg("devtype"), py::arg("total_ch"), py::arg("path") = "files/",
            py::arg("num_polar") = 1, py::arg("support_dev") = py::list(),
            py::arg("is_web_mode") = false);
    registerTesselState(cls);
    registerTesselLoading(cls);
    registerTesselEditing(cls);
}

void registerDeltaManager(py::module_& m) {
    using M = UDDeltaFreqTableManager;
    py::class_<M, std::shared_ptr<M>> cls(m, "UDDeltaFreqTableManager", py::dynamic_attr(),
                                          docs::tables::deltaManager);
    cls.attr("__module__") = "orvcore.qexdev.QEXTableManager";
    // The casters do all the conversion here, so member functions are bound without lambdas. Only
    // the directory needs one, to become a path object; it is not optional as the kit manager's
    // is, so there is no AttributeError case.
    cls.def(py::init<Value>(), py::arg("sn"))
        .def("parse", &M::parse, docs::tables::deltaParse)
        .def("getUDDeltaFreq", &M::getUDDeltaFreq, docs::tables::getUDDeltaFreq)
        .def_property_readonly("_UDDeltaFreqTableManager__sn", &M::sn)
        .def_property_readonly("_UDDeltaFreqTableManager__delta_freq", &M::deltaFreq)
        .def_property_readonly("_UDDeltaFreqTableManager__defaultDir",
                               [](const M& self) { return pathObject(self.defaultDir()); });
}

void registerKitClockSeam(py::module_& m) {
    py::module_ testing = m.attr("testing");
    // The clock belongs to no manager: setKitWallClock takes no instance, so a test that sets it
    // has to pass None afterwards, or later kit names keep the fixed stamp.
    testing.def(
        "set_kit_clock",
        [](const py::object& seconds) {
            if (seconds.is_none()) {
                tables::setKitWallClock({});
                return;
            }
            // The time is worked out once: 1.5 becomes the instant 1.5 s after the clock's epoch,
            // and the lambda returns that same instant at each reading, so the clock stands still.
            // duration_cast drops what is finer than the clock's tick. An error from floatOf is
            // raised here, before the clock in use is replaced.
            const auto at = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::duration<double>(floatOf(seconds))));
            tables::setKitWallClock([at] { return at; });
        },
        py::arg("seconds").none(true),
        "Stamps custom-kit names with this POSIX time from now on; None restores the system "
        "clock.");
}

}  // namespace

// The clock step looks up the testing submodule on m and fails if it is absent, so that submodule
// has to be created before this is called.
void registerTesselTables(py::module_& m) {
    registerTesselManager(m);
    registerDeltaManager(m);
    registerKitClockSeam(m);
}

}  // namespace orv::binding
