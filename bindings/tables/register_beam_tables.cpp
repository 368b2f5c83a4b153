/*
 * Offers the core's beam table manager to Python as BeamPatternTableManager. Arguments become core
 * values while the GIL is held, operations that may block run inside released(), and their results
 * become Python objects once the GIL is back. Where the core calls the host in between, a wrapper
 * takes the GIL for that call: PyHostCallback for one operation's callback, PyBeamCheck and
 * PyIcGainCheck for the device checks given at construction. withHostCallback() and loadedTable()
 * decide what the caller gets back: the host's own object, or a result built from the manager's
 * shared table.
 */
#include <exception>
#include <memory>
#include <optional>

#include "host_calls/python_call.hpp"
#include "objects/kept_objects.hpp"
#include "orv/base/freed_memory.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/tables/beam_args.hpp"
#include "orv/tables/beam_manager.hpp"
#include "register.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"
#include "support/released.hpp"
#include "tables/tables_docs.hpp"
#include "values/collector_paused.hpp"
#include "values/path_object.hpp"
#include "values/python_to_json.hpp"
#include "values/shared_keys.hpp"
#include "values/truthy.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace {

using tables::BeamPatternTableManager;
using M = BeamPatternTableManager;

// A core call reads and writes files and waits for the manager's own lock, whose holder may
// need the GIL for a callback or a log line: it runs without the GIL. Callbacks take the GIL
// back while they run.
using binding::released;

// A host's answer read as the result the manager acts on.
RetType answerOf(const py::object& answer) {
    // Only a RetType is accepted. Anything else fails as reading its RetCode would in Python: a
    // host function that returns nothing gives "'NoneType' object has no attribute 'RetCode'".
    if (isRetType(answer)) return retTypeFromPython(answer);
    throw AttributeError("'" + typeNameOf(answer) + "' object has no attribute 'RetCode'");
}

// The hosting application's table callback, called with keyword arguments. It keeps what
// the host answered, so an operation that answers the callback's result hands back the
// host's own object; such an operation does not read the answer (`passThrough`).
struct PyHostCallback {
    // A plain Python reference, so copying or destroying this wrapper changes a reference count
    // and needs the GIL, unlike the checks below, which share a handle.
    py::object fn;
    bool passThrough = false;
    // Shared between copies: hostCallback() copies the wrapper into the function the core calls,
    // and the answer that copy stores must be visible in the original, where withHostCallback()
    // reads it.
    std::shared_ptr<std::optional<py::object>> answer =
        std::make_shared<std::optional<py::object>>();

    RetType operator()(const Dict& kwargs) const {
        // Declared before `kw`, so that the dict and the converted values are let go before the
        // GIL is.
        orv::binding::GilHeld gil;
        py::dict kw;
        for (std::size_t i = 0; i < kwargs.size(); ++i) {
            setItemOf(kw, toPython(kwargs.keyAt(i)), toPython(kwargs.valueAt(i)));
        }
        *answer = callPython(fn, py::tuple(), kw);
        // The core gets a default RetType in place of an answer it cannot read; the host's object
        // itself stays in `answer` for the caller. Without passThrough the same answer raises in
        // answerOf().
        if (passThrough && !isRetType(**answer)) return RetType();
        return answerOf(**answer);
    }
};

// A null pointer gives an empty function, which is how the core is told that there is no callback.
// Otherwise the wrapper is copied, and the copy shares its answer slot.
tables::HostCallback hostCallback(const PyHostCallback* callback) {
    return callback ? tables::HostCallback(*callback) : tables::HostCallback();
}

// The device's checks, called positionally; the manager keeps them for its lifetime, often
// bound methods of what keeps the manager.
struct PyBeamCheck {
    // A copy of the check copies this shared pointer and leaves the Python reference count alone.
    HeldCallable held;
    RetType operator()(const Value& mode, const Value& db, const Value& theta, const Value& phi,
                       const Value& polar) const {
        // The core calls this from inside released(), so the GIL is taken before the values are
        // converted and is held until the answer has been read.
        orv::binding::GilHeld gil;
        return answerOf(callPythonWith(held->object(), toPython(mode), toPython(db),
                                       toPython(theta), toPython(phi), toPython(polar)));
    }
};

struct PyIcGainCheck {
    HeldCallable held;
    RetType operator()(const Value& mode, const Value& boardIdx, const Value& gains,
                       const Value& commonGain) const {
        orv::binding::GilHeld gil;
        return answerOf(callPythonWith(held->object(), toPython(mode), toPython(boardIdx),
                                       toPython(gains), toPython(commonGain)));
    }
};

HeldCallable held(py::object fn) { return std::make_shared<PyObjectHandle>(std::move(fn)); }

// None means no checks at all. Otherwise items 0 and 1 are read, and either may be None to leave
// that one check empty: (None, f) gives an empty beam check and f as the IC gain check. An object
// without both items raises from itemOf().
std::optional<tables::BeamChecks> checksFrom(const py::object& checkFuncs) {
    if (checkFuncs.is_none()) return std::nullopt;
    py::object beam = itemOf(checkFuncs, py::cast(0));
    py::object icGain = itemOf(checkFuncs, py::cast(1));
    tables::BeamChecks checks;
    if (!beam.is_none()) checks.beam = PyBeamCheck{held(beam)};
    if (!icGain.is_none()) checks.icGain = PyIcGainCheck{held(icGain)};
    return checks;
}

// The Python callable a check was made from, or None.
template <class Wrapper, class Fn>
py::object callableOf(const Fn& fn) {
    // target() answers only for the exact wrapper type, so this finds what checksFrom() stored and
    // gives null for a function holding something else. An empty function is ruled out first.
    const Wrapper* w = fn ? fn.template target<Wrapper>() : nullptr;
    return w ? w->held->object() : py::none();
}

// Raises what Python raises for an attribute never set, so hasattr() is False for a field the
// manager has no value for yet.
[[noreturn]] void noAttribute(const char* name) {
    throw AttributeError(std::string("'BeamPatternTableManager' object has no attribute '") + name +
                         "'");
}

// Runs `op` with the callback a Python caller gave (or none); with a callback, the host's
// own answer is handed back as it came.
template <class Op>
py::object withHostCallback(const py::object& callback, Op&& op) {
    // The result leaves released() as a core value and is cast only after the GIL is back.
    if (callback.is_none()) return py::cast(released([&] { return op(tables::HostCallback()); }));
    PyHostCallback host{callback, true};
    // `host` and `fn` both own Python references, so they are made and destroyed out here, where
    // the GIL is held, and not inside the released call.
    const tables::HostCallback fn = hostCallback(&host);
    RetType r = released([&] { return op(fn); });
    // The slot is filled if the core called the host, and the last answer wins when it did so more
    // than once. An operation that ended without calling the host leaves it empty, and the core's
    // own result is returned.
    return *host.answer ? **host.answer : py::cast(r);
}

// The manager's own table made into Python objects, without a copy of it, its field names
// shared as json.load shares them.
py::object tableToPython(const std::shared_ptr<const Value>& table) {
    // No table becomes None. Otherwise the caller's shared pointer keeps the table alive while it
    // is read here.
    if (!table) return py::none();
    const CollectorPaused paused;
    const SharedKeys keys;
    return toPython(*table);
}

// A local load's answer, its data made from the manager's own table.
py::object loadedTable(M& self, const Value& freq, const Value& tessel) {
    // The heap the read went through (the file's text, the write-back's) is given back before
    // the Python objects are made: what the process holds at the peak and after is the table
    // (the manager's and the caller's), not that heap beside it.
    tables::SharedLoad loaded = released([&] {
        tables::SharedLoad done = self.loadShared(freq, tessel);
        memory::giveBackFreed();
        return done;
    });
    // A load that yielded no table answers with its result alone, with no data part.
    py::object answer = loaded.table ? retTypeToPython(loaded.result, tableToPython(loaded.table))
                                     : retTypeToPython(loaded.result);
    // And what the conversion went through, once the share is let go.
    loaded.table.reset();
    memory::giveBackFreed();
    return answer;
}

// The _BeamPatternTableManager__ prefix is what Python's name mangling makes of a
// double-underscore name used inside that class: self.__sn there looks up
// _BeamPatternTableManager__sn. The names must therefore match the class name registered below.
void registerState(py::class_<M, std::shared_ptr<M>>& cls) {
    // Wraps a getter so that it runs without the GIL; pybind11 converts the returned value after
    // the wrapper has ended, with the GIL held again. The getter is captured by value because the
    // binding outlives this function.
    auto releasedGetter = [](auto getter) {
        return [getter](M& self) { return released([&] { return getter(self); }); };
    };
    cls.def_property(
           "_BeamTable",
           [](M& self) {
               // Made from the manager's own table, which an edit meanwhile leaves whole.
               return tableToPython(released([&] { return self.sharedBeamTable(); }));
           },
           [](M& self, const Value& table) {
               // None is passed on as an absent table, not as a table holding a null value.
               released([&] {
                   self.setBeamTable(table.isNone() ? std::nullopt : std::optional<Value>(table));
               });
           })
        .def_property_readonly("_BeamPatternTableManager__web_mode", &M::webMode)
        .def_property_readonly("_BeamPatternTableManager__sn", &M::sn)
        .def_property_readonly("_BeamPatternTableManager__devtype", &M::devtype)
        .def_property_readonly("_BeamPatternTableManager__num_beam", &M::numBeam)
        .def_property_readonly("_BeamPatternTableManager__freq",
                               releasedGetter([](M& self) { return self.freq(); }))
        .def_property_readonly("_BeamPatternTableManager__tessel",
                               releasedGetter([](M& self) { return self.tessel(); }))
        .def_property_readonly("_BeamPatternTableManager__DR",
                               releasedGetter([](M& self) { return self.dr(); }))
        .def_property_readonly("_BeamPatternTableManager__COMDR",
                               releasedGetter([](M& self) { return self.comDr(); }))
        .def_property_readonly("_BeamPatternTableManager__ELEDR",
                               releasedGetter([](M& self) { return self.eleDr(); }))
        .def_property_readonly("_BeamPatternTableManager__num_board",
                               [](const M& self) { return self.layout().boards; })
        .def_property_readonly("_BeamPatternTableManager__num_ic_per_board",
                               [](const M& self) { return self.layout().icsPerBoard; })
        .def_property_readonly("_BeamPatternTableManager__num_channel_per_ic",
                               [](const M& self) { return self.layout().channelsPerIc; })
        .def_property_readonly("_BeamPatternTableManager__totalCH", &M::totalChannels)
        .def_property_readonly(
            "_BeamPatternTableManager__func_beam_checking",
            [](const M& self) {
                // None stands for two cases: the manager was made without checks, or with checks
                // whose beam entry was None.
                return self.checks() ? callableOf<PyBeamCheck>(self.checks()->beam) : py::none();
            })
        .def_property_readonly("_BeamPatternTableManager__func_ic_gain_checking",
                               [](const M& self) {
                                   return self.checks()
                                              ? callableOf<PyIcGainCheck>(self.checks()->icGain)
                                              : py::none();
                               })
        .def_property_readonly("_BeamPatternTableManager__defaultDir",
                               [](const M& self) {
                                   if (!self.defaultDir()) {
                                       noAttribute("_BeamPatternTableManager__defaultDir");
                                   }
                                   return pathObject(*self.defaultDir());
                               })
        .def_property_readonly("_BeamPatternTableManager__path", [](M& self) {
            // released() returns by value, so the path tested is the path handed back, even if
            // another thread changes the manager's in between.
            auto path = released([&] { return self.path(); });
            if (!path) noAttribute("_BeamPatternTableManager__path");
            return *path;
        });
}

void registerPrivateOperations(py::class_<M, std::shared_ptr<M>>& cls) {
    cls.def("_BeamPatternTableManager__generateDefaultBeamTableFile",
            [](M& self) { return released([&] { return self.generateDefaultBeamTableFile(); }); })
        .def(
            "_BeamPatternTableManager__generateDefaultBeam",
            [](M& self, py::dict beam, const Value& beamType, const Value& mode) {
                // The beam type goes through memberOf() and its outcome is checked, whereas the
                // mode gets no conversion and must already be an RFMode.
                const Value type =
                    tables::beam_args::memberOf(EnumTraits<BeamType>::type(), beamType);
                if (!type.isEnum<BeamType>() || !mode.isEnum<RFMode>()) {
                    throw TypeError("beam_type must be a BeamType and mode an RFMode");
                }
                // The core fills its own Dict because it runs without the GIL and may not touch
                // the caller's. If it throws, the caller's dict is still unchanged.
                Dict filled;
                released([&] {
                    self.generateDefaultBeam(filled, type.as<BeamType>(), mode.as<RFMode>());
                });
                // The caller's own mapping is filled; keys not set here stay.
                for (std::size_t i = 0; i < filled.size(); ++i) {
                    // A key already in the caller's dict is overwritten.
                    setItemOf(beam, toPython(filled.keyAt(i)), toPython(filled.valueAt(i)));
                }
            },
            py::arg("beam"), py::arg("beam_type"), py::arg("mode"))
        .def(
            "_BeamPatternTableManager__validateChannelConfig",
            [](M& self, const Value& config, const Value& mode) {
                return released([&] { return self.validateChannelConfig(config, mode); });
            },
            py::arg("config"), py::arg("mode"));
}

void registerOperations(py::class_<M, std::shared_ptr<M>>& cls) {
    cls.def(
           "_updateFreq",
           [](M& self, Value freq, Value dr, Value comDr, Value eleDr) {
               // The lambda's parameters are its own copies, so they can be moved into the core.
               released([&] {
                   self.updateFreq(std::move(freq), std::move(dr), std::move(comDr),
                                   std::move(eleDr));
               });
           },
           py::arg("freq"), py::arg("DR"), py::arg("comDR"), py::arg("eleDR"))
        .def(
            "_updateTessel",
            [](M& self, Value kitName) {
                released([&] { self.updateTessel(std::move(kitName)); });
            },
            py::arg("kitName"))
        .def(
            "_load",
            [](M& self, const Value& freq, const Value& tessel, const py::object& callback) {
                // With a callback the host's answer is the result and loadedTable() is not used;
                // without one the table is converted from the manager's shared copy.
                if (!callback.is_none()) {
                    return withHostCallback(callback, [&](const tables::HostCallback& fn) {
                        return self.load(freq, tessel, fn);
                    });
                }
                return loadedTable(self, freq, tessel);
            },
            py::arg("freq"), py::arg("tessel") = "", py::arg("callback") = py::none(),
            docs::tables::load)
        .def(
            "_saveToBeamTableFile",
            [](M& self, const py::object& callback, const py::object& newTable) {
                // A table the core writes is read as json.dump reads it; a host that keeps
                // the table gets it as it is.
                Value table;
                // A table that cannot be converted is not raised to the caller: the failure goes
                // to refusedSave(), whose result is returned. An exception that is not an Error
                // still passes through.
                try {
                    table = callback.is_none() ? jsonFromPython(newTable) : fromPython(newTable);
                } catch (const Error&) {
                    // Captured while the handler is active and with the GIL held, then handed to
                    // the core as a value.
                    const std::exception_ptr failure = std::current_exception();
                    return py::cast(released([&] { return self.refusedSave(failure); }));
                }
                // The lambda and the address of `table` are used only until withHostCallback()
                // returns, so the local outlives them.
                return withHostCallback(callback, [&](const tables::HostCallback& fn) {
                    return self.saveToBeamTableFile(fn, &table);
                });
            },
            py::arg("callback") = py::none(), py::arg("new_table") = py::none(),
            docs::tables::saveToBeamTableFile)
        .def(
            "getBeamIdStorage",
            [](M& self) { return released([&] { return self.getBeamIdStorage(); }); },
            docs::tables::getBeamIdStorage)
        .def(
            "getBeamPattern",
            [](M& self, const Value& mode, const Value& beamId) {
                return released([&] { return self.getBeamPattern(mode, beamId); });
            },
            py::arg("mode"), py::arg("beamId"), docs::tables::getBeamPattern)
        .def(
            "setBeamPattern",
            [](M& self, const Value& mode, const Value& beamId, const Value& beamType,
               const Value& config, const Value& description, const py::object& save) {
                // Read before the GIL is released, since __bool__ or __len__ may run Python code.
                // If it raises, the pattern has not been touched.
                const bool doSave = truthy(save);
                return released([&] {
                    return self.setBeamPattern(mode, beamId, beamType, config, description, doSave);
                });
            },
            py::arg("mode"), py::arg("beamId"), py::arg("beamType"), py::arg("config") = py::none(),
            py::arg("description") = py::none(), py::arg("save") = true,
            docs::tables::setBeamPattern)
        .def(
            "_getBatchBeamPattern",
            [](M& self, const Value& modeFilter, const py::object& callback) {
                // passThrough stays false here: the core acts on the host's answer, so one that is
                // not a RetType raises, and the caller receives the operation's own result.
                PyHostCallback host{callback};
                const tables::HostCallback fn = hostCallback(callback.is_none() ? nullptr : &host);
                return released([&] { return self.getBatchBeamPattern(modeFilter, fn); });
            },
            py::arg("mode_filter") = Value(BTModeFilter::ALL), py::arg("callback") = py::none(),
            docs::tables::getBatchBeamPattern)
        .def(
            "_setBatchBeamPattern",
            [](M& self, const Value& batch, const Value& option, const py::object& callback) {
                PyHostCallback host{callback};
                // With None the wrapper around it is never called, because the core gets an empty
                // function.
                const tables::HostCallback fn = hostCallback(callback.is_none() ? nullptr : &host);
                return released([&] { return self.setBatchBeamPattern(batch, option, fn); });
            },
            py::arg("batch_config"), py::arg("option"), py::arg("callback"),
            docs::tables::setBatchBeamPattern);
}

}  // namespace

void registerBeamTables(py::module_& m) {
    // The wrapper types named here are the ones checksFrom() stores and callableOf() looks for, so
    // a change of wrapper has to reach all three places.
    keptInFunctions<tables::BeamCheckFn, PyBeamCheck>();
    keptInFunctions<tables::IcGainCheckFn, PyIcGainCheck>();
    using Class = py::class_<M, std::shared_ptr<M>>;
    // dynamic_attr gives each instance a __dict__, so Python code can set attributes of its own on
    // a manager.
    Class cls(m, "BeamPatternTableManager", py::dynamic_attr(), seenByCollector<Class>(),
              docs::tables::beamManager);
    // Makes Python report the class under this module path, in its repr for instance, and not
    // under the extension module that defines it.
    cls.attr("__module__") = "orvcore.qexdev.QEXTableManager";
    cls.def(py::init([](const Value& sn, const Value& devtype, const Value& numBeam,
                        const py::object& rfLayout, const py::object& checkFuncs,
                        const py::object& isWebMode) {
                // Called here, with the GIL held: the layout is asked for once.
                const tables::RfLayoutFn layout = [&rfLayout]() {
                    // A callable layout is called without arguments and its answer converted;
                    // anything else is converted as the layout itself. The lambda refers to the
                    // constructor's argument, so it must not be called after the constructor has
                    // returned.
                    return fromPython(PyCallable_Check(rfLayout.ptr()) ? callPythonWith(rfLayout)
                                                                       : rfLayout);
                };
                // The checks and the web mode are read before the manager is constructed, so an
                // error in either leaves no manager behind.
                return std::make_shared<M>(sn, devtype, numBeam, layout, checksFrom(checkFuncs),
                                           truthy(isWebMode));
            }),
            py::arg("sn"), py::arg("devtype"), py::arg("num_beam"), py::arg("rf_layout"),
            py::arg("check_funcs"), py::arg("is_web_mode") = false);
    registerState(cls);
    registerOperations(cls);
    registerPrivateOperations(cls);
}

}  // namespace orv::binding
