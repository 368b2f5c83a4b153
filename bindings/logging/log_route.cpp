#include "logging/log_route.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host_calls/python_call.hpp"
#include "logging/compared_int.hpp"
#include "logging/log_handler.hpp"
#include "logging/logging_originals.hpp"
#include "logging/route_basis.hpp"
#include "orv/base/stop.hpp"
#include "orv/fork/after_fork.hpp"
#include "orv/text/lasting.hpp"
#include "orv/text/unicode.hpp"
#include "support/gil.hpp"
#include "support/interned_attr.hpp"
#include "support/python_lifetime.hpp"
#include "support/python_once.hpp"
#include "values/truthy.hpp"

namespace orv::binding {

namespace {

constexpr std::array<int, 5> kLevels = {log::DEBUG, log::INFO, log::WARNING, log::ERROR,
                                        log::CRITICAL};
constexpr std::size_t kMaxWriters = 32;  // one bit each in a level's route

int levelIndex(int level) {
    for (std::size_t i = 0; i < kLevels.size(); ++i) {
        if (kLevels[i] == level) return static_cast<int>(i);
    }
    return -1;
}

struct LevelRoute {
    bool enabled = false;
    bool native = false;
    std::uint32_t writers = 0;  // bits into RouteTable::writers
};

struct LoggerRoute {
    std::string name;
    PyObject* logger = nullptr;  // logging.getLogger(name): kept by pythonLogger for good
    std::array<LevelRoute, kLevels.size()> levels;
};

// The lines one writer gets from the thread's current operation. They are handed over at the
// operation's end (or before anything else of the thread writes to the file), so that a
// writer's lock is taken once per operation, not once per record: threads driving instruments
// side by side would otherwise pass that lock between them dozens of times a call.
struct GatheredLines {
    std::string text;
    std::vector<std::size_t> ends;  // where each record ends: files rotate between records
};

// Past this the lines go to the writer at once, so that a long operation holds little.
constexpr std::size_t kGatherLimit = 64 * 1024;

// One per thread: the answer read at the entry of the thread's current operation. Only the
// loggers this thread's operations have logged under are read: a thread steering one
// instrument reads the few its calls use, not every one the library has.
struct RouteTable {
    std::vector<std::shared_ptr<log::LogWriter>> writers;
    // One per writer, by index; kept past a reading, emptied, for the room their text has.
    std::vector<GatheredLines> gathered;
    std::vector<LoggerRoute> loggers;
    std::vector<std::string> newNames;  // met in this operation, read from the next one on
    ReadingBasis basis;                 // what the answer was read from
};

thread_local RouteTable table;
thread_local int operationDepth = 0;

// A child forked inside an operation (from a callback, an override) goes on with it and writes
// what it gathers from then on; what was gathered before the fork is the parent's, which
// writes it when the operation ends there. Lines are gathered only inside an operation.
void dropGatheredLinesInChild(void*, std::thread::id) noexcept {
    if (operationDepth == 0) return;
    for (GatheredLines& lines : table.gathered) {
        lines.text.clear();
        lines.ends.clear();
    }
}

const Lasting<AfterFork> gatheredLinesAfterFork{nullptr, &dropGatheredLinesInChild};

void noteLoggerName(std::string_view name) {
    for (const std::string& known : table.newNames) {
        if (known == name) return;
    }
    table.newNames.emplace_back(name);
}

// Text the native route can write as Python's UTF-8 file writes it: anything else (bytes
// a device sent that are no UTF-8) goes through Python's logging.
bool strictUtf8(std::string_view text) { return !unicode::firstUtf8Fault(text); }

// ---- reading Python's logging ------------------------------------------------------------

// A flag's truth; only a bool's or an int's is one that no version of the object could miss
// changing.
bool truth(ReadingBasis& basis, const py::object& value) {
    if (!PyBool_Check(value.ptr()) && !PyLong_CheckExact(value.ptr())) basis.refuse();
    return truthy(value);
}

// object.<name> for a reading, which rests on it: see ReadingBasis::attribute.
template <AttrName name>
py::object readAttr(ReadingBasis& basis, py::handle object) {
    basis.attribute(object, internedName<name>());
    return internedAttr<name>(object);
}

bool isEmptyList(ReadingBasis& basis, py::handle list) {
    basis.list(list);
    return PyList_Check(list.ptr()) && PyList_GET_SIZE(list.ptr()) == 0;
}

struct LoggingModule {
    py::object module = importModule("logging");
    py::object time = importModule("time");
    py::object localtime = attrOf(time, "localtime");
    py::object root = attrOf(module, "root");
    // logging.disable's level as logging keeps it: a property of the manager that reads
    // `_disable`.
    py::object disableProperty = hasAttrOf(attrOf(module, "Manager"), "disable")
                                     ? attrOf(attrOf(module, "Manager"), "disable")
                                     : py::none();
};

LoggingModule& logging() {
    static constinit LoggingModule* m = nullptr;
    return madeOnce(m, [] { return LoggingModule(); });
}

bool isText(py::handle value, std::string_view expected) {
    if (!PyUnicode_Check(value.ptr())) return false;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (!text) {  // a lone surrogate: never the expected name, and no error left pending
        PyErr_Clear();
        return false;
    }
    return std::string_view(text, static_cast<std::size_t>(size)) == expected;
}

// What the whole process's logging must be for any record to take the native route: the
// record factory, its class and the level names as logging made them.
bool processStateIsPlain(ReadingBasis& basis) {
    LoggingModule& lg = logging();
    basis.object(lg.module);
    const py::handle recordClass = loggingClass(LoggingClass::Record);
    if (!readAttr<"_logRecordFactory">(basis, lg.module).is(recordClass)) return false;
    basis.type(recordClass);
    if (!classUntouched(LoggingClass::Record)) return false;
    py::object names = readAttr<"_levelToName">(basis, lg.module);
    if (!PyDict_Check(names.ptr())) return false;
    basis.dict(names);
    static auto* keys = new std::vector<py::int_>(kLevels.begin(), kLevels.end());  // leaked
    // The last name objects found right, held so that no other object takes their address: a
    // str does not change, so the same object needs no second look.
    static auto* checked = new std::array<py::object, kLevels.size()>();  // leaked
    for (std::size_t i = 0; i < kLevels.size(); ++i) {
        PyObject* name = PyDict_GetItemWithError(names.ptr(), (*keys)[i].ptr());
        if (name && name == (*checked)[i].ptr()) continue;
        if (!name || !isText(name, log::levelName(kLevels[i]))) {
            PyErr_Clear();
            return false;
        }
        (*checked)[i] = py::reinterpret_borrow<py::object>(name);
    }
    return true;
}

// The formatter applyLogger() gives the library's handlers, untouched.
bool isLibraryFormatter(ReadingBasis& basis, py::handle formatter) {
    LoggingModule& lg = logging();
    basis.object(formatter);
    if (!untouched(LoggingClass::Formatter, formatter)) return false;
    py::object style = readAttr<"_style">(basis, formatter);
    basis.object(style);
    return untouched(LoggingClass::Style, style) &&
           isText(readAttr<"_fmt">(basis, style), log::kLibraryFormat) &&
           readAttr<"datefmt">(basis, formatter).is_none() &&
           readAttr<"converter">(basis, formatter).is(lg.localtime) &&
           isText(readAttr<"default_time_format">(basis, formatter), "%Y-%m-%d %H:%M:%S") &&
           isText(readAttr<"default_msec_format">(basis, formatter), "%s,%03d");
}

struct HandlerRoute {
    PyObject* handler;
    int level;
    int writer;  // index into the table's writers; -1: the handler needs Python
};

int writerIndex(RouteTable& t, std::shared_ptr<log::LogWriter> writer) {
    for (std::size_t i = 0; i < t.writers.size(); ++i) {
        if (t.writers[i] == writer) return static_cast<int>(i);
    }
    if (t.writers.size() >= kMaxWriters) return -1;
    t.writers.push_back(std::move(writer));
    if (t.gathered.size() < t.writers.size()) t.gathered.resize(t.writers.size());
    return static_cast<int>(t.writers.size() - 1);
}

HandlerRoute handlerRoute(RouteTable& t, py::handle handler) {
    t.basis.object(handler);
    HandlerRoute route{handler.ptr(), comparedAsCInt(readAttr<"level">(t.basis, handler)), -1};
    std::shared_ptr<log::LogWriter> writer = nativeWriterOf(handler);
    if (writer && isEmptyList(t.basis, readAttr<"filters">(t.basis, handler)) &&
        isText(readAttr<"terminator">(t.basis, handler), "\n") &&
        isLibraryFormatter(t.basis, readAttr<"formatter">(t.basis, handler))) {
        route.writer = writerIndex(t, std::move(writer));
    }
    return route;
}

// Memo of the handlers met in one reading: a root handler is checked once, not per logger.
const HandlerRoute& memoHandler(RouteTable& t, std::vector<HandlerRoute>& seen, py::handle h) {
    for (const HandlerRoute& known : seen) {
        if (known.handler == h.ptr()) return known;
    }
    seen.push_back(handlerRoute(t, h));
    return seen.back();
}

// What one logger on a record's way adds to the record's route; read once per reading, so a
// root that every library logger propagates to is read once, not once per logger.
struct NodeRead {
    py::object node;  // held, so that no other object takes its address during the reading
    int level;
    bool propagate;
    py::object parent;  // None at the root
    std::size_t handlers;
    std::array<bool, kLevels.size()> needsPython;
    std::array<std::uint32_t, kLevels.size()> writers;
};

void readHandlers(RouteTable& t, std::vector<HandlerRoute>& seen, py::handle handlers,
                  NodeRead& out) {
    auto add = [&](py::handle h) {
        const HandlerRoute& route = memoHandler(t, seen, h);
        ++out.handlers;
        for (std::size_t i = 0; i < kLevels.size(); ++i) {
            if (kLevels[i] < route.level) continue;
            if (route.writer < 0)
                out.needsPython[i] = true;
            else
                out.writers[i] |= 1u << route.writer;
        }
    };
    if (PyList_CheckExact(handlers.ptr())) {
        // Indexed afresh each time: a handler's attributes are Python code that may change it.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(handlers.ptr()); ++i) {
            add(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(handlers.ptr(), i)));
        }
        return;
    }
    const py::object walk = iterOf(handlers);
    while (const py::object h = nextOf(walk)) add(h);
}

const NodeRead& readNode(RouteTable& t, std::vector<HandlerRoute>& seen,
                         std::vector<NodeRead>& nodes, py::handle node) {
    for (const NodeRead& known : nodes) {
        if (known.node.is(node)) return known;
    }
    t.basis.object(node);
    NodeRead read{py::reinterpret_borrow<py::object>(node),
                  comparedAsCInt(readAttr<"level">(t.basis, node)),
                  false,
                  py::none(),
                  0,
                  {},
                  {}};
    py::object handlers = readAttr<"handlers">(t.basis, node);
    t.basis.list(handlers);
    readHandlers(t, seen, handlers, read);
    read.propagate = truth(t.basis, readAttr<"propagate">(t.basis, node));
    read.parent = readAttr<"parent">(t.basis, node);
    nodes.push_back(std::move(read));
    return nodes.back();
}

// As Logger.isEnabledFor and Logger.callHandlers decide for a record of `logger`.
void readLogger(RouteTable& t, std::vector<HandlerRoute>& seen, std::vector<NodeRead>& nodes,
                int disableLevel, LoggerRoute& out) {
    py::handle logger = out.logger;
    out.levels = {};
    t.basis.object(logger);
    if (truth(t.basis, readAttr<"disabled">(t.basis, logger))) return;
    const bool plainLogger = untouched(LoggingClass::Logger, logger) &&
                             isEmptyList(t.basis, readAttr<"filters">(t.basis, logger));
    int effective = 0;
    std::array<bool, kLevels.size()> needsPython{};
    std::array<std::uint32_t, kLevels.size()> writers{};
    std::size_t found = 0;
    bool propagating = true;
    for (py::handle c = logger; !c.is_none();) {
        const NodeRead& node = readNode(t, seen, nodes, c);
        if (effective == 0) effective = node.level;
        if (propagating) {
            found += node.handlers;
            for (std::size_t i = 0; i < kLevels.size(); ++i) {
                needsPython[i] = needsPython[i] || node.needsPython[i];
                writers[i] |= node.writers[i];
            }
            propagating = node.propagate;
        }
        if (effective != 0 && !propagating) break;
        c = node.parent;
    }
    for (std::size_t i = 0; i < kLevels.size(); ++i) {
        LevelRoute& level = out.levels[i];
        level.enabled = kLevels[i] > disableLevel && kLevels[i] >= effective;
        level.native = level.enabled && plainLogger && found > 0 && !needsPython[i];
        level.writers = writers[i];
    }
}

// A Ctrl-C that ended a wait for a stalled file, or a write to it, where a stop cannot be
// raised (an operation's end, in a destructor) is the user's: raised again at the
// interpreter's next check. The writer kept the lines for its next write.
void raiseStopLater() {
    if (pythonUsable()) PyErr_SetInterrupt();
}

// A file that cannot be reopened loses the lines, as Python's handler loses a record it
// cannot write; one that takes no more (a full disk) holds them back. Either is reported
// where Python's handler would report it.
void handOver(log::LogWriter& writer, GatheredLines& lines, bool writeNow = false) {
    try {
        if (writeNow)
            writer.writeRecords(lines.text, lines.ends);
        else
            writer.appendRecords(lines.text, lines.ends);
    } catch (const std::exception&) {
        reportWriteFailure(writer, std::current_exception(),
                           std::string_view(lines.text).substr(0, lines.ends.front()));
    } catch (const StopRequest&) {
        raiseStopLater();
    }
    lines.text.clear();
    lines.ends.clear();
}

// Lines held back by a full disk are tried again at each operation's end, and the failure
// reported, as each record's flush in Python's handler tries and reports.
void flushWriter(log::LogWriter& writer) {
    try {
        writer.flush();
    } catch (const std::exception&) {
        reportWriteFailure(writer, std::current_exception(), {});
    } catch (const StopRequest&) {
        raiseStopLater();
    }
}

void gather(RouteTable& t, std::size_t writer, std::string_view line) {
    GatheredLines& lines = t.gathered[writer];
    lines.text += line;
    lines.ends.push_back(lines.text.size());
    if (lines.text.size() >= kGatherLimit) handOver(*t.writers[writer], lines);
}

void handOverAll(RouteTable& t) {
    for (std::size_t i = 0; i < t.writers.size(); ++i) {
        if (!t.gathered[i].ends.empty()) handOver(*t.writers[i], t.gathered[i]);
    }
}

void forgetWriters(RouteTable& t) {
    handOverAll(t);
    t.writers.clear();
}

// logging.disable's level. Logging's own property hands out the manager's `_disable`, an
// entry of its dict that the basis can rest on; anything else is asked as it stands (and the
// basis then rests on nothing).
int disableLevelOf(ReadingBasis& basis, py::handle manager) {
    const py::handle type = py::type::handle_of(manager);
    const py::object onClass = hasAttrOf(type, "disable") ? attrOf(type, "disable") : py::none();
    if (!onClass.is_none() && onClass.is(logging().disableProperty) &&
        PyObject_TypeCheck(onClass.ptr(), &PyProperty_Type)) {
        return comparedAsCInt(readAttr<"_disable">(basis, manager));
    }
    return comparedAsCInt(readAttr<"disable">(basis, manager));
}

void readRoutes(RouteTable& t) {
    for (std::string& name : t.newNames) {
        t.loggers.push_back(LoggerRoute{name, pythonLogger(name).ptr(), {}});
    }
    t.newNames.clear();
    forgetWriters(t);
    t.basis.restart();
    const bool plain = processStateIsPlain(t.basis);
    t.basis.object(logging().root);
    py::object manager = readAttr<"manager">(t.basis, logging().root);
    t.basis.object(manager);
    const int disableLevel = disableLevelOf(t.basis, manager);
    thread_local std::vector<HandlerRoute> seen;
    seen.clear();
    // Kept for its room; it holds Python objects, so it is emptied before the GIL can go.
    thread_local std::vector<NodeRead> nodes;
    const struct Emptied {
        ~Emptied() { nodes.clear(); }
    } emptied;
    for (LoggerRoute& logger : t.loggers) {
        readLogger(t, seen, nodes, disableLevel, logger);
        if (!plain) {
            for (LevelRoute& level : logger.levels) level.native = false;
        }
    }
    t.basis.finish();
}

const LevelRoute* currentRoute(std::string_view logger, int level) {
    if (operationDepth == 0) return nullptr;
    const int index = levelIndex(level);
    if (index < 0) return nullptr;
    for (const LoggerRoute& known : table.loggers) {
        if (known.name == logger) return &known.levels[static_cast<std::size_t>(index)];
    }
    noteLoggerName(logger);  // read from the next operation on
    return nullptr;
}

}  // namespace

void refreshLogRoute() {
    if (!pythonUsable()) {
        table.loggers.clear();
        forgetWriters(table);
        table.basis.restart();
        return;
    }
    // Nothing the last reading read has changed, and no logger is new: its answer holds.
    if (table.newNames.empty() && table.basis.unchanged()) return;
    try {
        readRoutes(table);
    } catch (const PythonError&) {
        // Something on the way is not what logging itself makes: Python's logging decides.
        table.loggers.clear();
        forgetWriters(table);
    }
}

void handOverGatheredLines() { handOverAll(table); }

LogRouteScope::LogRouteScope() {
    if (operationDepth++ == 0) refreshLogRoute();
}

namespace {

void writeOut() {
    for (std::size_t i = 0; i < table.writers.size(); ++i) {
        if (table.gathered[i].ends.empty())
            flushWriter(*table.writers[i]);
        else
            handOver(*table.writers[i], table.gathered[i], true);
    }
}

bool anythingToWrite() {
    for (std::size_t i = 0; i < table.writers.size(); ++i) {
        if (!table.gathered[i].ends.empty() || table.writers[i]->pending()) return true;
    }
    return false;
}

}  // namespace

// A write may wait for another thread's, or for a file that takes nothing: never with the
// GIL, which every other thread may need meanwhile (a fork, a Ctrl-C's handler).
LogRouteScope::~LogRouteScope() {
    if (--operationDepth != 0 || !anythingToWrite()) return;
    if (holdsGil()) {
        const GilReleased released;
        writeOut();
    } else {
        writeOut();
    }
}

WriteOutWithoutGil::~WriteOutWithoutGil() {
    if (operationDepth > 0) writeOut();
}

std::optional<bool> routeEnabled(std::string_view logger, int level) {
    if (const LevelRoute* route = currentRoute(logger, level)) return route->enabled;
    return std::nullopt;
}

bool writeThroughRoute(const log::Record& record, std::chrono::system_clock::time_point made) {
    const LevelRoute* route = currentRoute(record.logger, record.level);
    if (!route) return false;
    if (!route->enabled) return true;
    if (!route->native || record.failure || !strictUtf8(record.message) ||
        !strictUtf8(record.logger)) {
        return false;
    }
    thread_local std::string line;
    line.clear();
    log::appendLine(line, record.logger, record.level, record.message, made);
    for (std::size_t i = 0; i < table.writers.size(); ++i) {
        if (route->writers & (1u << i)) gather(table, i, line);
    }
    return true;
}

py::handle pythonLogger(std::string_view name) {
    static constinit py::object* get = nullptr;
    static auto* known = new std::unordered_map<std::string, py::object>();
    auto it = known->find(std::string(name));
    if (it == known->end()) {
        const py::object& getLogger =
            madeOnce(get, [] { return attrOf(importModule("logging"), "getLogger"); });
        py::object logger = callPythonWith(getLogger, textToPython(name));
        it = known->emplace(std::string(name), std::move(logger)).first;
    }
    return it->second;
}

}  // namespace orv::binding
