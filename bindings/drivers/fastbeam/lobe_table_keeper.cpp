/*
 * Exposes the fast-beam tables to Python, including their pickling. Python arguments become core
 * values while the GIL is held, the keeper then works without it, and results are converted once
 * it is back. Entry classes pass through patterns::kindFromPython on the way in and
 * patterns::classOf on the way out. Pickling saves a seven-item tuple; loading builds a keeper
 * from its leading items and then has it adopt the saved tables.
 */
#include "orv/drivers/fastbeam/lobe_table_keeper.hpp"

#include "drivers/fastbeam/fastbeam_docs.hpp"
#include "drivers/fastbeam/pattern_binding.hpp"
#include "host_calls/python_call.hpp"
#include "objects/kept_objects.hpp"
#include "objects/plain_pickling.hpp"
#include "orv/pysem/errors.hpp"
#include "register.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"
#include "values/truthy.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace fastbeam = orv::drivers::fastbeam;

namespace {

using fastbeam::LobeTableKeeper;
using fastbeam::QuarnCoraLobeTableKeeper;

constexpr const char* kModule = "orvcore.qexdev.LobeTableKeeper";

// Makes a core copy of the keyword arguments, which can be read after the GIL is released; the
// py::kwargs object itself cannot.
Dict kwargsDict(const py::kwargs& kwargs) { return fromPython(kwargs).asDict(); }

// The keeper's lock is waited for without the GIL: its holder may need the GIL to log or to
// run a host entry type.
const py::call_guard<orv::binding::GilReleased> kReleased;

void bindOperations(py::class_<LobeTableKeeper, py::smart_holder>& cls) {
    namespace doc = docs::fastbeam;
    // The guard ends before the result is converted, so the returned entry becomes a Python object
    // with the GIL held.
    cls.def("getFBSBeamPattern", &LobeTableKeeper::getFBSBeamPattern, py::arg("fbs_id"), kReleased,
            doc::getFBSBeamPattern);
    cls.def(
        "setFBSBeamPattern",
        [](LobeTableKeeper& k, const Value& fbs_id, const py::kwargs& element_kwargs) {
            const Dict named = kwargsDict(element_kwargs);
            // The order matters: the keyword arguments are converted above, and from here to the
            // return no Python object may be touched. A guard on the whole binding would release
            // the GIL too early for that conversion.
            orv::binding::GilReleased release;
            return k.setFBSBeamPattern(fbs_id, named);
        },
        py::arg("fbs_id"), doc::setFBSBeamPattern);
    cls.def("getTDBSBeamPattern", &LobeTableKeeper::getTDBSBeamPattern, py::arg("mode"),
            py::arg("tdbs_id"), kReleased, doc::getTDBSBeamPattern);
    cls.def(
        "setTDBSBeamPattern",
        [](LobeTableKeeper& k, const Value& mode, const Value& tdbs_id,
           const py::kwargs& element_kwargs) {
            const Dict named = kwargsDict(element_kwargs);
            orv::binding::GilReleased release;
            return k.setTDBSBeamPattern(mode, tdbs_id, named);
        },
        py::arg("mode"), py::arg("tdbs_id"), doc::setTDBSBeamPattern);
    cls.def("serializeFBS", &LobeTableKeeper::serializeFBS, py::arg("fbs_id"), kReleased,
            doc::serializeFBS);
    cls.def("deserializeFBS", &LobeTableKeeper::deserializeFBS, py::arg("fbs_id"), py::arg("data"),
            kReleased, doc::deserializeFBS);
    cls.def("serializeTDBS", &LobeTableKeeper::serializeTDBS, py::arg("mode"), py::arg("tdbs_id"),
            kReleased, doc::serializeTDBS);
    cls.def("deserializeTDBS", &LobeTableKeeper::deserializeTDBS, py::arg("mode"),
            py::arg("tdbs_id"), py::arg("data"), kReleased, doc::deserializeTDBS);
    cls.def(
        "_initialize_beam_table",
        [](LobeTableKeeper& k, const Value& mode_list) {
            // Runs with the GIL already released, so it reads only the converted Value. A tuple is
            // refused here unless the value model counts it as a list.
            if (!mode_list.isList()) {
                throw TypeError("mode_list must be a list, not '" + mode_list.typeName() + "'");
            }
            k.initializeBeamTable(mode_list.items());
        },
        py::arg("mode_list"), kReleased);
}

void bindFields(py::class_<LobeTableKeeper, py::smart_holder>& cls) {
    cls.def_property_readonly("_max_fbs_beam_cnt", &LobeTableKeeper::maxFbsBeamCnt);
    cls.def_property_readonly("_max_tdbs_beam_cnt", &LobeTableKeeper::maxTdbsBeamCnt);
    cls.def_property_readonly("_is_web_mode", &LobeTableKeeper::isWebMode);
    // Keeps the GIL, because classOf hands out Python class objects. A keeper without a table of
    // this kind gives None.
    cls.def_property_readonly(
        "_fbs_pattern", [](const LobeTableKeeper& k) { return patterns::classOf(k.fbsPattern()); });
    cls.def_property_readonly("_tdbs_pattern", [](const LobeTableKeeper& k) {
        return patterns::classOf(k.tdbsPattern());
    });
    // New dicts whose values are the live entries: writing into them leaves the keeper as it
    // was, while an entry changed through them is the table's content.
    cls.def_property_readonly("_fbs_beam_table",
                              py::cpp_function(&LobeTableKeeper::fbsTableView, kReleased));
    cls.def_property_readonly("_tdbs_beam_table",
                              py::cpp_function(&LobeTableKeeper::tdbsTableView, kReleased));
    cls.def_property_readonly("_logger", [](const LobeTableKeeper& k) {
        // Python's logging returns the same logger for the same name, so handlers or levels set
        // through this attribute apply to every user of that name.
        return methodOf(importModule("logging"), "getLogger")(k.logger().name());
    });
}

// Its counts, entry classes and mode, then its tables as the views give them: the entries
// are pickled as themselves, so one shared by two tables stays one.
py::tuple savedKeeper(const py::object& self) {
    const auto& k = self.cast<const LobeTableKeeper&>();
    Value fbs, tdbs;
    {
        // The GIL is dropped before the lock is taken, and at the end of the block the lock goes
        // first. Taking them the other way round could deadlock with a holder that waits for the
        // GIL. Holding the lock across both views makes them show the same moment.
        orv::binding::GilReleased release;
        const auto held = k.hold();
        fbs = k.fbsTableView();
        tdbs = k.tdbsTableView();
    }
    // The positions are a contract with the loaders: 0 and 1 are the counts, 2 and 3 the entry
    // classes, 4 the web mode, 5 the phase table and 6 the gain tables by mode.
    return py::make_tuple(k.maxFbsBeamCnt(), k.maxTdbsBeamCnt(), patterns::classOf(k.fbsPattern()),
                          patterns::classOf(k.tdbsPattern()), k.isWebMode(), toPython(fbs),
                          toPython(tdbs));
}

py::dict savedDict(const py::handle& saved) {
    // The check is needed because reinterpret_borrow does none; any other object would be treated
    // as a dict.
    if (!py::isinstance<py::dict>(saved)) {
        throw TypeError("a saved beam table must be a dict, not '" + fromPython(saved).typeName() +
                        "'");
    }
    return py::reinterpret_borrow<py::dict>(saved);
}

// Turns one saved dict of id to entry into a core table. An empty dict gives an empty table, and
// the first value that is not an entry stops the loading with a TypeError.
LobeTableKeeper::Table savedTable(const py::handle& saved) {
    LobeTableKeeper::Table table;
    for (auto [id, entry] : savedDict(saved)) {
        if (!isInstanceOf<fastbeam::BasePattern>(entry)) {
            throw TypeError("a saved beam table holds BasePattern entries only");
        }
        table.emplace(fromPython(id).asInt(), heldObject<fastbeam::BasePattern>(entry));
    }
    return table;
}

// `keeper` made with the saved counts, classes and mode, given the saved tables.
template <class Keeper>
std::shared_ptr<Keeper> withSavedTables(std::shared_ptr<Keeper> keeper, const py::tuple& saved) {
    // All tables are read before the keeper is touched, so a malformed one raises before anything
    // is adopted. Item 6 holds one inner dict per RF mode, and each is checked like the phase
    // table.
    LobeTableKeeper::Table fbs = savedTable(saved[5]);
    std::vector<std::pair<Value, LobeTableKeeper::Table>> tdbs;
    for (auto [mode, table] : savedDict(saved[6]))
        tdbs.emplace_back(fromPython(mode), savedTable(table));
    keeper->adoptTables(std::move(fbs), std::move(tdbs));
    return keeper;
}

}  // namespace

void registerLobeTableKeeper(py::module_& m) {
    using Class = py::class_<LobeTableKeeper, py::smart_holder>;
    // A keeper can hold Python entry classes and entries that refer back to it. Marking the class
    // for the collector is what lets such cycles be followed.
    Class cls(m, "LobeTableKeeper", seenByCollector<Class>());
    cls.attr("__module__") = kModule;
    cls.doc() = docs::fastbeam::lobeTableKeeper;
    cls.def(py::init([](const Value& max_fbs_beam_cnt, const Value& max_tdbs_beam_cnt,
                        const py::object& fbs_pattern, const py::object& tdbs_pattern,
                        const py::object& is_web_mode) {
                // None as an entry class becomes a null kind, which means no table of that kind.
                // The flag follows Python truth, so 0 and an empty string are off while the text
                // "no" is on.
                return std::make_shared<LobeTableKeeper>(
                    max_fbs_beam_cnt, max_tdbs_beam_cnt, patterns::kindFromPython(fbs_pattern),
                    patterns::kindFromPython(tdbs_pattern), truthy(is_web_mode));
            }),
            py::arg("max_fbs_beam_cnt"), py::arg("max_tdbs_beam_cnt"),
            py::arg("fbs_pattern") = py::none(), py::arg("tdbs_pattern") = py::none(),
            py::arg("is_web_mode") = false);
    // Declared generic over its entry type: LobeTableKeeper[QuarnCoraFBSPattern].
    cls.attr("__class_getitem__") =
        py::module_::import("builtins")
            .attr("classmethod")(py::module_::import("types").attr("GenericAlias"));
    bindOperations(cls);
    bindFields(cls);
    // A driver's own factory returns a keeper to the core through the value model.
    registerNativeBase<LobeTableKeeper>(cls);
    // Counts, classes and mode go through the same conversions as in the constructor, so a saved
    // class that is no longer a BasePattern is refused on loading.
    bindPlainPickling(cls, "LobeTableKeeper", &savedKeeper, [](const py::tuple& saved) {
        return withSavedTables(
            std::make_shared<LobeTableKeeper>(fromPython(saved[0]), fromPython(saved[1]),
                                              patterns::kindFromPython(saved[2]),
                                              patterns::kindFromPython(saved[3]), truthy(saved[4])),
            saved);
    });

    using PresetClass = py::class_<QuarnCoraLobeTableKeeper, LobeTableKeeper, py::smart_holder>;
    // Has to follow the registration of LobeTableKeeper, which pybind11 must know as the base. The
    // operations and fields bound there are inherited.
    PresetClass preset(m, "QuarnCoraLobeTableKeeper", seenByCollector<PresetClass>());
    preset.attr("__module__") = kModule;
    preset.doc() = docs::fastbeam::quarnCoraLobeTableKeeper;
    preset.def(py::init([](const py::object& is_web_mode) {
                   return std::make_shared<QuarnCoraLobeTableKeeper>(truthy(is_web_mode));
               }),
               py::arg("is_web_mode") = false);
    preset.def_property_readonly(
        "_MODE_LIST", [](const QuarnCoraLobeTableKeeper& k) { return Value(k.modeList()); });
    bindPlainPickling(preset, "QuarnCoraLobeTableKeeper", &savedKeeper, [](const py::tuple& saved) {
        // Only the web mode is taken from the leading items; the preset fixes its own counts and
        // classes, so items 0 to 3 are not read. The entries it builds at construction then give
        // way to the saved tables.
        return withSavedTables(std::make_shared<QuarnCoraLobeTableKeeper>(truthy(saved[4])), saved);
    });
}

}  // namespace orv::binding
