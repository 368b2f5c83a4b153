/*
 * Binds the calibration-table manager, the table-database front and its error class to Python, and
 * fills the two module-wide objects that the bindings read later. The usual path is that Python
 * arguments are converted or tested for truth while the GIL is held, the core call runs inside
 * released, and its result becomes a Python object once the GIL is back. Application code is
 * handled apart: the layout callback takes the GIL again for itself, and a stream is read to its
 * end before the manager is entered.
 */
#include <fmt/format.h>
#include <pybind11/stl.h>

#include <functional>

#include "host_calls/python_call.hpp"
#include "objects/instance_slots.hpp"
#include "objects/kept_objects.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/tables/cali_manager.hpp"
#include "orv/tables/table_db.hpp"
#include "orv/tables/table_enums.hpp"
#include "orv/tables/trill_cali.hpp"
#include "register.hpp"
#include "shared_types/py_enums.hpp"
#include "shared_types/ret_type_caster.hpp"
#include "support/gil.hpp"
#include "support/released.hpp"
#include "tables/tables_docs.hpp"
#include "values/exact_str.hpp"
#include "values/path_object.hpp"
#include "values/truthy.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace {

using tables::CalibrationTableManager;
using tables::TableDb;
using tables::TableDbError;

// Objects that live as long as the module; leaked so interpreter teardown order cannot
// release them twice.
struct ModuleObjects {
    py::object trillCali;  // the one dict every dual-polarisation manager reports
    py::object dbError;    // QEXTableDBError
};

// Made on first use, with both fields empty until registerTables fills them, so nothing may read a
// field before that has run.
ModuleObjects& objects() {
    static auto* o = new ModuleObjects();
    return *o;
}

// A core call may read files or wait for the remote database: it runs without the GIL. The
// calibration manager and the database front take their own locks.
using binding::released;

// ---- QEXTableDBError -------------------------------------------------------------------

// An exception pickles and copies as its class called with its args, which this __init__
// (or a subclass's own) does not take: the error is made again by __new__ alone, as
// copyreg.__newobj__ makes an object, then given its fields (the result among them), its args
// as they stand (a raiser may have changed them) and a subclass's slots that hold a value. The
// exception's own __setstate__ sets each by name.
py::tuple dbErrorReduction(const py::object& self) {
    // The args are laid out behind the class, since copyreg.__newobj__(cls, *args) calls
    // cls.__new__(cls, *args). An error whose args are ("timed out",) gives made_with = (cls,
    // "timed out"), a tuple of 1 + 1 items.
    const py::tuple args = tupleOf(attrOf(self, "args"));
    py::tuple made_with(PyTuple_GET_SIZE(args.ptr()) + 1);
    // The class comes from the object itself and not from objects().dbError, so an instance of a
    // subclass comes back as that subclass.
    made_with[0] = py::type::handle_of(self);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args.ptr()); ++i) {
        made_with[static_cast<std::size_t>(i) + 1] = args[static_cast<std::size_t>(i)];
    }
    const py::dict fields = dictOf(attrOf(self, "__dict__"));
    // A copy is filled instead of the live __dict__; the entries added below would otherwise stay
    // behind on the error being pickled.
    auto state = py::reinterpret_steal<py::dict>(PyDict_Copy(fields.ptr()));
    // PyDict_Copy returns null with a Python error set when it fails. The steal then leaves state
    // empty, and the error is passed on before anything is stored.
    if (!state) throwPythonError();
    // Written after the copy, so it replaces an entry of the same name in the instance dict. A
    // subclass whose __new__ leaves other args behind still ends up with these.
    setItemOf(state, py::str("args"), attrOf(self, "args"));
    // Slot values do not live in __dict__, so a state made from the fields alone would lose them.
    for (const auto& [name, value] : filledSlots(self)) setItemOf(state, name, value);
    return py::make_tuple(attrOf(importModule("copyreg"), "__newobj__"), made_with, state);
}

// Looks up RetType on the module and captures it, so that type has to be registered first. The
// class must also be in objects() before a TableDbError can be translated.
void registerDbError(py::module_& m) {
    // PyErr_NewException splits the dotted name at its last dot: the part before it becomes
    // __module__, the part after it the class name. It returns a new reference, which the steal
    // takes over.
    py::object cls = py::reinterpret_steal<py::object>(PyErr_NewException(
        "orvcore.qexdev.QEXTableManager.QEXTableDBError", PyExc_Exception, nullptr));
    py::object retType = m.attr("RetType");
    // A plain built-in function does not bind when it is looked up on an instance. With
    // py::is_method, pybind11 wraps it so that self arrives as the first argument.
    cls.attr("__init__") = py::cpp_function(
        [retType](py::object self, py::object code, py::object msg) {
            // Only msg goes to Exception.__init__, so args ends as (msg,) and str() shows msg
            // alone; the code is reached through ret. The method is taken from Exception itself,
            // so a subclass's own __init__ is not entered a second time.
            methodOf(py::handle(PyExc_Exception), "__init__")(self, msg);
            setAttrOf(self, "ret", callPythonWith(retType, code, msg));
        },
        py::is_method(cls), py::arg("code"), py::arg("msg"));
    cls.attr("__reduce__") =
        py::cpp_function(&dbErrorReduction, py::is_method(cls), py::name("__reduce__"));
    cls.attr("__doc__") = docs::tables::dbError;
    m.attr("QEXTableDBError") = cls;
    objects().dbError = cls;
    // pybind11 takes a translator as a plain function pointer, so this lambda can capture nothing
    // and reaches the class through objects(). An exception other than TableDbError leaves the
    // rethrow uncaught, and pybind11 then offers it to the next translator.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const TableDbError& e) {
            const RetType& ret = e.ret();
            // The error is made by calling the class, so its __init__ runs and sets ret from the
            // same code and message. A result without a message passes None as msg, not an empty
            // string.
            py::object err = callPythonWith(objects().dbError, enums::member(ret.code),
                                            ret.msg ? textToPython(*ret.msg) : py::none());
            PyErr_SetObject(objects().dbError.ptr(), err.ptr());
        }
    });
}

// ---- _QEXTableDB -------------------------------------------------------------------------

// The front as Python code creates it: its template is the caller's own dict, read before
// every request and written by the setters.
struct PyTableDb {
    // Set by the constructor binding. The bound methods follow it without a test, so an instance
    // must not reach Python before it is filled.
    std::unique_ptr<TableDb> front;
    py::dict templ;

    // Runs `f` on the front, which first takes the caller's dict as it now stands.
    template <class F>
    auto withTemplate(F&& f) {
        // The conversion reads Python objects, so it is done before released drops the GIL. An
        // error in it is raised before the front is entered.
        Value current = fromPython(templ);
        return released(
            [&] { return front->withTemplate(std::move(current.asDict()), std::forward<F>(f)); });
    }
};

using TemplateSetter = RetType(const Value&);

// Applies one setter to the front and mirrors the value in the caller's dict. Without the mirror
// the change would be missing from the template that withTemplate hands over at the next call.
RetType setTemplateMember(PyTableDb& self, const char* key, const py::object& value,
                          TemplateSetter TableDb::*setter) {
    const Value v = fromPython(value);
    // The setter runs before the dict is written, so if it throws, the dict stays as it was. A
    // RetType that is returned does not hold back the write, whatever its code.
    RetType r = self.withTemplate([&](TableDb& front) { return std::invoke(setter, front, v); });
    // The caller's own object is stored, not the converted v, so reading the key back gives that
    // same object.
    setItemOf(self.templ, py::cast(key), value);
    return r;
}

}  // namespace

// The template is the caller's own dict.
template <>
struct KeptBy<PyTableDb> : KeptByCore {
    static void members(const PyTableDb& db, MemberVisit& visit) { visit(db.templ); }
    static void core(const PyTableDb& db, KeptWalk& walk) {
        // A default-made PyTableDb has no front until the constructor sets it, so the pointer is
        // tested before it is followed.
        if (db.front) walk.member(*db.front);
    }
};

namespace {

void registerTableDb(py::module_& m) {
    using Class = py::class_<PyTableDb, std::shared_ptr<PyTableDb>>;
    Class cls(m, "_QEXTableDB", py::dynamic_attr(), seenByCollector<Class>());
    cls.attr("__module__") = "orvcore.qexdev.QEXTableManager";
    cls.def(py::init([](const Value& tableName, const py::object& temp) {
                // temp is taken as any object so that the refusal can name the type it got.
                // PyDict_Check lets dict subclasses through as well.
                if (!PyDict_Check(temp.ptr())) {
                    throw TypeError("Argument 'temp' has incorrect type (expected dict, got " +
                                    typeNameOf(temp) + ")");
                }
                auto self = std::make_shared<PyTableDb>();
                // Borrowing adds a reference to the same dict and copies nothing, which is what
                // lets withTemplate see entries the caller changes later.
                self->templ = py::reinterpret_borrow<py::dict>(temp);
                self->front = std::make_unique<TableDb>(tableName, fromPython(temp).asDict());
                return self;
            }),
            py::arg("table_name"), py::arg("temp"))
        .def(
            "getTableList",
            [](PyTableDb& self, const Value& name) {
                return self.withTemplate([&](TableDb& front) { return front.getTableList(name); });
            },
            py::arg("name"))
        .def(
            "setFreq",
            [](PyTableDb& self, const py::object& freq) {
                return setTemplateMember(self, "frequency", freq, &TableDb::setFreq);
            },
            py::arg("freq"))
        .def(
            "setTesselName",
            [](PyTableDb& self, const py::object& name) {
                // The pointer from c_str() need only last for this call, because setTemplateMember
                // turns it into a Python string before it returns.
                return setTemplateMember(self, enumName(TesselField::TESSEL_NAME).c_str(), name,
                                         &TableDb::setTesselName);
            },
            py::arg("name"))
        .def("cleanQueryCache",
             [](PyTableDb& self) { released([&] { self.front->cleanQueryCache(); }); })
        .def(
            "query",
            [](PyTableDb& self, const Value& key, const Value& category,
               const py::object& applySetting) {
                // Testing an object for truth may run its own __bool__, which needs the GIL that
                // withTemplate gives up.
                const bool send = truthy(applySetting);
                return self.withTemplate(
                    [&](TableDb& front) { return front.query(key, category, send); });
            },
            py::arg("key") = "", py::arg("category") = "GENERAL", py::arg("applySetting") = true)
        .def(
            "_QEXTableDB__returnDB",
            [](PyTableDb& self, const Value& dbInfo) {
                // Goes to the front directly, as cleanQueryCache does, so the template dict is
                // neither converted nor handed over first.
                return released([&] { return self.front->returnDB(dbInfo); });
            },
            py::arg("db_info"));
}

// ---- CalibrationTableManager ------------------------------------------------------------

tables::RfLayoutFn layoutFrom(py::object fn) {
    // fn is captured by value, which keeps the callable alive for as long as the manager holds the
    // layout function.
    return [fn]() {
        // The layout may be asked for inside a released call, where this thread does not hold the
        // GIL. The guard is declared first so that it ends last, after the Python result has
        // become a Value and its reference has been dropped.
        orv::binding::GilHeld gil;
        return fromPython(callPythonWith(fn));
    };
}

// As the Python error itself, which the parser's failure logs with its type.
[[noreturn]] void raiseTypeError(const std::string& message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    throwPythonError();
}

py::object linesOf(const py::object& stream) {
    try {
        return iterOf(stream);
    } catch (const PythonError& e) {
        // A TypeError is given the wording of join, whatever its own text was; an error of another
        // type, raised by the object's __iter__, passes through unchanged.
        if (!e.matches(PyExc_TypeError)) throw;
        raiseTypeError("can only join an iterable");
    }
}

// Iterates as str.join takes an iterable, with its errors, but line by line: join first
// makes a list of everything the iterable gives, so an endless one (or one whose items are no
// text) grew without bound before the first item was looked at, and no Ctrl-C was seen.
std::string joinedLines(const py::object& stream) {
    const py::object lines = linesOf(stream);
    std::string text;
    for (Py_ssize_t i = 0;; ++i) {
        const py::object line = nextOf(lines);
        // An empty object marks the end of the iterator, so an iterable without items gives an
        // empty string and no error.
        if (!line) return text;
        if (!PyUnicode_Check(line.ptr())) {
            // The index counts from zero, as in join: for ["a", "b", 3] the loop fails at i = 2
            // with "sequence item 2: expected str instance, int found". A str subclass passes the
            // check.
            raiseTypeError(fmt::format("sequence item {}: expected str instance, {} found", i,
                                       Py_TYPE(line.ptr())->tp_name));
        }
        text += line.cast<std::string>();
        betweenSteps(i);
    }
}

// The whole text of a caller's stream (or any iterable of lines). Iterating it is the
// application's code, which runs under no lock of the core: it is read before the manager is
// entered, and handed over when the parser asks for it, inside its guard, where its failure is
// raised and logged as the Python error it is. A stop while reading is raised at once.
tables::TextSource streamFrom(const py::object& stream) {
    // Held by a shared pointer so that copies of the returned source share one string instead of
    // each duplicating a whole file.
    auto text = std::make_shared<std::string>();
    std::exception_ptr failure;
    try {
        *text = joinedLines(stream);
    } catch (const PythonError&) {
        // The exception_ptr keeps the Python error alive beyond this block until the source is
        // called. Exceptions of other types are not caught here and leave streamFrom at once.
        failure = std::current_exception();
    }
    // Captured by value, because the source is called after streamFrom has returned. A second call
    // gives the same text, or raises the same error, as the first.
    return [text, failure]() -> std::string {
        if (failure) std::rethrow_exception(failure);
        return *text;
    };
}

// A missing path becomes False and not None, so Python code that compares the result with None
// would not notice a failed search.
py::object searchResult(const std::optional<std::string>& path) {
    return path ? textToPython(*path) : py::cast(false);
}

[[noreturn]] void noAttribute(const char* name) {
    throw AttributeError(std::string("'CalibrationTableManager' object has no attribute '") + name +
                         "'");
}

// There are three outcomes: the built-in table gives the module's one shared dict, so a change
// made to it through one manager shows in the others that use it; another table is converted from
// the core's value; no table raises AttributeError.
py::object caliTable(CalibrationTableManager& self) {
    std::optional<Value> table;
    const bool builtin = released([&] {
        // The built-in table is not fetched, because the dict already made for it is returned
        // below. An empty table therefore means that none is set only when builtin is false, which
        // fixes the order of the two tests that follow.
        if (!self.usesBuiltinTable()) table = self.caliTable();
        return self.usesBuiltinTable();
    });
    if (builtin) return objects().trillCali;
    if (!table) noAttribute("_CaliTable");
    return toPython(*table);
}

// State a driver or test reads and assigns; taken under the manager's lock, without the GIL,
// since a call on another thread may be changing it.
void registerManagerState(
    py::class_<CalibrationTableManager, std::shared_ptr<CalibrationTableManager>>& cls) {
    using M = CalibrationTableManager;
    // The getter runs without the GIL, so it must return a C++ value and touch no Python object.
    // pybind11 converts that value after the wrapper has returned with the GIL held.
    auto locked = [](auto getter) {
        return [getter](M& self) { return released([&] { return getter(self); }); };
    };
    // Names that start with _CalibrationTableManager__ are what Python's name mangling makes of
    // self.__freq and the like inside a class of this name. Renaming the class or a property would
    // break code that uses the private spelling.
    cls.def_property_readonly(
           "sn", [](const M& self) { return self.sn(); }, docs::tables::caliSn)
        .def_property("_freq_list", locked([](M& self) { return self.freqList(); }),
                      [](M& self, const Value& v) { released([&] { self.setFreqList(v); }); })
        .def_property_readonly("_num_board", [](const M& self) { return self.layout().boards; })
        .def_property_readonly("_num_ic_per_board",
                               [](const M& self) { return self.layout().icsPerBoard; })
        .def_property_readonly("_num_channel_per_ic",
                               [](const M& self) { return self.layout().channelsPerIc; })
        .def_property_readonly("_cali_table_ver_limit", &M::caliTableVerLimit)
        .def_property_readonly("_CalibrationTableManager__freq",
                               locked([](M& self) { return self.freq(); }))
        .def_property_readonly("_CalibrationTableManager__support_polar", &M::supportPolar)
        .def_property_readonly("_CalibrationTableManager__web_mode", &M::webMode)
        .def_property("_CaliTable", &caliTable,
                      [](M& self, const Value& v) { released([&] { self.setCaliTable(v); }); })
        .def_property_readonly(
            "defaultDir",
            [](const M& self) {
                // Raising AttributeError, rather than returning None, makes hasattr() answer False
                // and getattr() fall back to its default while no directory is set.
                if (!self.defaultDir()) noAttribute("defaultDir");
                return pathObject(*self.defaultDir());
            },
            docs::tables::defaultDir)
        .def_property(
            "path_cali",
            [](M& self) {
                auto path = released([&] { return self.pathCali(); });
                if (!path) noAttribute("path_cali");
                return *path;
            },
            [](M& self, const py::object& value) {
                // The Python string is read while the GIL is held; the released lambda only moves
                // the resulting std::string into the manager.
                std::string path = strArgument(value, "path_cali");
                released([&] { self.setPathCali(std::move(path)); });
            },
            docs::tables::pathCali);
}

void registerManager(py::module_& m) {
    using M = CalibrationTableManager;
    py::class_<M, std::shared_ptr<M>> cls(m, "CalibrationTableManager", py::dynamic_attr(),
                                          docs::tables::caliManager);
    cls.attr("__module__") = "orvcore.qexdev.QEXTableManager";
    cls.def(py::init([](const Value& sn, const Value& freq, py::object rfLayout,
                        const py::object& supportPolar, const py::object& isWebMode,
                        const py::object& fetchCsvFromFile) {
                // The three flags accept any object and take its truth value. No released wraps
                // the construction, so it runs with the GIL held.
                return std::make_shared<M>(sn, freq, layoutFrom(std::move(rfLayout)),
                                           truthy(supportPolar), truthy(isWebMode),
                                           truthy(fetchCsvFromFile));
            }),
            py::arg("sn"), py::arg("freq"), py::arg("rf_layout"), py::arg("support_polar") = false,
            py::arg("is_web_mode") = false, py::arg("fetchCsvFromFile") = true);
    registerManagerState(cls);

    cls.def(
           "_searchCaliFile",
           [](M& self, const py::object& extension_arg) {
               const std::string extension = strArgument(extension_arg, "extension");
               return searchResult(released([&] { return self.searchCaliFile(extension); }));
           },
           py::arg("extension") = ".csv")
        .def(
            "parse",
            [](M& self, const Value& freq, const py::object& fileObject,
               const py::object& exportToJson) {
                // Tested before the stream is read, so a flag whose __bool__ raises leaves the
                // caller's stream untouched.
                const bool exportJson = truthy(exportToJson);
                // None passes a null source, which is not the same as an empty stream: that one
                // arrives as a source that gives an empty string.
                if (fileObject.is_none()) {
                    return released([&] { return self.parse(freq, nullptr, exportJson); });
                }
                // The manager gets a pointer to this local, so it has to stay alive until the
                // released call returns.
                const tables::TextSource stream = streamFrom(fileObject);
                return released([&] { return self.parse(freq, &stream, exportJson); });
            },
            py::arg("freq"), py::arg("fileObject") = py::none(), py::arg("exportToJson") = false,
            docs::tables::parse)
        .def(
            "parseRawJson", [](M& self) { return released([&] { return self.parseRawJson(); }); },
            docs::tables::parseRawJson)
        .def(
            "checkCaliTableLocation",
            [](M& self) { return released([&] { return self.checkCaliTableLocation(); }); },
            docs::tables::checkCaliTableLocation)
        .def(
            "getFrequencyList",
            [](M& self, const py::object& force) {
                const bool refresh = truthy(force);
                return released([&] { return self.getFrequencyList(refresh); });
            },
            py::arg("force_refresh") = false, docs::tables::getFrequencyList)
        .def(
            "queryCaliTableVer",
            [](M& self) { return released([&] { return self.queryCaliTableVer(); }); },
            docs::tables::queryCaliTableVer)
        .def(
            "_getBoardsOffset",
            [](M& self, const Value& boards, const Value& rfModeStr, const Value& chip) {
                // The core answers with either a RetType or a Value, and each is converted by its
                // own route once the GIL is back. With the defaults the call asks for the TX mode
                // and chip 1.
                auto r = released([&] { return self.getBoardsOffset(boards, rfModeStr, chip); });
                if (auto* ret = std::get_if<RetType>(&r)) return py::cast(*ret);
                return toPython(std::get<Value>(r));
            },
            py::arg("boards"), py::arg("rf_mode_str") = enumName(RFMode::TX), py::arg("chip") = 1)
        .def(
            "getDR",
            [](M& self, const Value& rfMode) {
                return released([&] { return self.getDR(rfMode); });
            },
            py::arg("rf_mode") = py::none(), docs::tables::getDR)
        .def(
            "getCOMDR", [](M& self) { return released([&] { return self.getCOMDR(); }); },
            docs::tables::getCOMDR)
        .def(
            "getELEDR", [](M& self) { return released([&] { return self.getELEDR(); }); },
            docs::tables::getELEDR)
        .def(
            "_getBoardCOMDR",
            [](M& self, const Value& mode, const Value& idx) {
                return released([&] { return self.getBoardCOMDR(mode, idx); });
            },
            py::arg("mode"), py::arg("board_idx"))
        .def(
            "_getBoardELEDR",
            [](M& self, const Value& mode, const Value& idx) {
                return released([&] { return self.getBoardELEDR(mode, idx); });
            },
            py::arg("mode"), py::arg("board_idx"))
        .def(
            "_CalibrationTableManager__getXXXDR",
            [](M& self, const Value& key) { return released([&] { return self.getXXXDR(key); }); },
            py::arg("key"))
        .def("_getTC", [](M& self) { return released([&] { return self.getTC(); }); })
        .def(
            "_CalibrationTableManager__appendComDictToList",
            [](M&, const Value& comDict, const Value& min, const Value& max) {
                // The function is static, so the instance only makes it callable as a method. It
                // works on the converted arguments alone and is run with the GIL held.
                return M::appendComDictToList(comDict, min, max);
            },
            py::arg("comDict"), py::arg("min"), py::arg("max"))
        .def(
            "_searchComStepDR",
            [](M& self, const Value& board, const Value& rfModeStr, const Value& min,
               const Value& max, const Value& polar) {
                return released(
                    [&] { return self.searchComStepDR(board, rfModeStr, min, max, polar); });
            },
            py::arg("board"), py::arg("rf_mode_str"), py::arg("min"), py::arg("max"),
            py::arg("polar") = py::none())
        .def(
            "_getComData",
            [](M& self, const Value& rfModeStr, const Value& board, const Value& chip,
               const py::object& channel, const py::object& gain, const py::object& phase,
               const py::object& comList) {
                // Exactly lists: a tuple, None or a list subclass is refused by name.
                const std::pair<const char*, const py::object*> lists[] = {{"channel", &channel},
                                                                           {"gain", &gain},
                                                                           {"phase", &phase},
                                                                           {"com_list", &comList}};
                // The array order decides which error is seen: with both gain and phase wrong,
                // gain is named. No list is converted until all four have passed.
                for (const auto& [name, obj] : lists) {
                    if (!PyList_CheckExact(obj->ptr())) {
                        throw TypeError(std::string("Argument '") + name +
                                        "' has incorrect type (expected list, got " +
                                        typeNameOf(*obj) + ")");
                    }
                }
                const Value ch = fromPython(channel), g = fromPython(gain), ph = fromPython(phase),
                            cl = fromPython(comList);
                return released(
                    [&] { return self.getComData(rfModeStr, board, chip, ch, g, ph, cl); });
            },
            py::arg("rf_mode_str"), py::arg("board"), py::arg("chip"), py::arg("channel"),
            py::arg("gain"), py::arg("phase"), py::arg("com_list"))
        .def(
            "_CalibrationTableManager__basicCheck",
            [](M& self, const Value& table) { return self.basicCheck(table); }, py::arg("table"));
}

}  // namespace

// Antenna-kit and delta-frequency managers (register_tessel.cpp).
void registerTesselTables(py::module_& m);
// Beam-pattern manager (register_beam_tables.cpp).
void registerBeamTables(py::module_& m);

// The module must already carry RetType and the testing submodule, which registerDbError and
// registerTesselTables look up by name.
void registerTables(py::module_& m) {
    for (const EnumType* type : tables::tableEnumTypes()) enums::registerType(m, *type);
    // Set before a manager can be created, since caliTable returns this object without a test. The
    // module attribute below refers to the same dict, so changes made through either are seen in
    // both.
    objects().trillCali = toPython(tables::builtinDualPolTable());
    m.attr("trill_cali") = objects().trillCali;
    registerDbError(m);
    registerTableDb(m);
    registerManager(m);
    registerTesselTables(m);
    registerBeamTables(m);
}

}  // namespace orv::binding
