#include "logging/log_handler.hpp"

#include <pybind11/eval.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "host_calls/exc_info.hpp"
#include "host_calls/python_call.hpp"
#include "logging/compared_int.hpp"
#include "logging/log_route.hpp"
#include "logging/logging_originals.hpp"
#include "orv/base/stop.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "support/gil.hpp"
#include "support/interned_attr.hpp"
#include "support/python_lifetime.hpp"
#include "support/python_once.hpp"

namespace orv::binding {

namespace {

// The handler's stream: what Python's StreamHandler.emit writes to and flushes. Text is
// encoded as the file Python's FileHandler opens would encode it: with the handler's
// encoding (the codec's own name) and error handler (none: strict).
struct LogStream {
    std::shared_ptr<log::LogWriter> writer;
    std::string encoding = "utf-8";
    std::optional<std::string> errors;
};

// The handler's encoding and errors, as open() takes them when FileHandler._open passes them.
void takeCodecOf(py::handle handler, LogStream& stream) {
    py::object encoding = attrOf(handler, "encoding");
    if (encoding.is_none() ||
        (PyUnicode_Check(encoding.ptr()) && equalOf(encoding, py::str("locale")))) {
        encoding = methodOf(importModule("locale"), "getpreferredencoding")(false);
    }
    const py::object codec = methodOf(importModule("codecs"), "lookup")(encoding);
    stream.encoding = strOf(attrOf(codec, "name"));
    py::object errors = attrOf(handler, "errors");
    if (errors.is_none()) {
        stream.errors = std::nullopt;
        return;
    }
    if (!PyUnicode_Check(errors.ptr())) {
        throw TypeError(std::string("open() argument 'errors' must be str or None, not ") +
                        Py_TYPE(errors.ptr())->tp_name);
    }
    stream.errors = strOf(errors);
}

// The bytes the file gets for `text`; the codec's error (UnicodeEncodeError for a lone
// surrogate under strict UTF-8) goes to the handler's emit, which reports it as logging does.
std::string encodedLine(const LogStream& s, const py::str& text) {
    Py_ssize_t size = 0;
    if (s.encoding == "utf-8" && !s.errors) {
        const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
        if (!utf8) throwPythonError();
        return std::string(utf8, static_cast<std::size_t>(size));
    }
    auto bytes = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(
        text.ptr(), s.encoding.c_str(), s.errors ? s.errors->c_str() : nullptr));
    if (!bytes) throwPythonError();
    return std::string(PyBytes_AS_STRING(bytes.ptr()),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

py::object& handlerClass() {
    static auto* cls = new py::object();  // leaked: Python owns the class at exit
    return *cls;
}

log::RotationLimits limitsOf(py::handle handler) {
    const std::int64_t maxBytes = comparedAsInt(internedAttr<"maxBytes">(handler));
    // A count range() takes: an int of any size, Python's TypeError for anything else.
    const std::int64_t backups = std::min<std::int64_t>(
        pysem::clampedInt(fromPython(internedAttr<"backupCount">(handler))), INT_MAX);
    return {static_cast<std::uint64_t>(std::max<std::int64_t>(0, maxBytes)),
            static_cast<int>(std::max<std::int64_t>(0, backups))};
}

// The writer last made for each file, for the writers made before it to hand on to when their
// handler closes. Read and changed with the GIL held.
std::unordered_map<std::string, std::weak_ptr<log::LogWriter>>& newestWriters() {
    static auto* newest = new std::unordered_map<std::string, std::weak_ptr<log::LogWriter>>();
    return *newest;
}

// The handler (a weak reference) each writer writes for: a write of the native route that
// fails is reported through it, as a record of its own would be. Read and changed with the
// GIL held.
std::unordered_map<const log::LogWriter*, py::weakref>& handlersOfWriters() {
    static auto* handlers = new std::unordered_map<const log::LogWriter*, py::weakref>();
    return *handlers;
}

std::shared_ptr<log::LogWriter> newWriter(py::handle handler, const std::string& path,
                                          log::RotationLimits limits) {
    auto writer = std::make_shared<log::LogWriter>(path, limits);
    std::erase_if(newestWriters(), [](const auto& entry) { return entry.second.expired(); });
    newestWriters()[path] = writer;
    std::erase_if(handlersOfWriters(), [](const auto& entry) { return entry.second().is_none(); });
    handlersOfWriters()[writer.get()] = py::weakref(handler);
    return writer;
}

// Where the closing writer's late lines go: a handler that replaced this one on the same file
// (applyLogger at each service's construction) has a newer writer for it. Threads inside an
// operation may still hold lines gathered for the old writer; they reach the file through the
// new one, once, instead of reopening the file beside it. A writer still the newest of its
// file reopens it for a record after close(), as Python's FileHandler reopens its file.
std::shared_ptr<log::LogWriter> successorOf(const log::LogWriter& writer) {
    const auto found = newestWriters().find(writer.path());
    if (found == newestWriters().end()) return nullptr;
    std::shared_ptr<log::LogWriter> newest = found->second.lock();
    return newest.get() == &writer ? nullptr : newest;
}

// One writer per handler for its whole life: a record after close() opens the file again, as
// Python's FileHandler does, and so does a rollover made by Python's doRollover (whose lines
// then go to the new file, not after the moved one's).
py::object openStream(py::object self) {
    py::object existing = hasAttrOf(self, "_log_stream") ? attrOf(self, "_log_stream") : py::none();
    if (!existing.is_none()) {
        auto& stream = existing.cast<LogStream&>();
        takeCodecOf(self, stream);
        std::shared_ptr<log::LogWriter> writer = stream.writer;
        const orv::binding::GilReleased released;
        writer->reopen();
        return existing;
    }
    // A bytes name is the file open() would open for it, not the text of its repr.
    const auto path =
        strOf(callPythonWith(attrOf(importModule("os"), "fsdecode"), attrOf(self, "baseFilename")));
    // No limits yet: the writer rotates by itself only once a record or an operation found the
    // handler as the library made it (see writerRotated).
    LogStream made{newWriter(self, path, log::RotationLimits{}), "utf-8", std::nullopt};
    takeCodecOf(self, made);
    py::object stream = py::cast(std::move(made));
    setAttrOf(self, "_log_stream", stream);
    return stream;
}

LogStream* streamOf(py::handle handler) {
    static PyTypeObject* const streamType =
        reinterpret_cast<PyTypeObject*>(py::type::of<LogStream>().ptr());
    py::object stream = internedAttr<"stream">(handler);
    if (!Py_IS_TYPE(stream.ptr(), streamType)) return nullptr;
    return &stream.cast<LogStream&>();
}

bool callableAttr(py::handle object, PyObject* name) {
    const py::object value = throughGate([&] { return PyObject_GetAttr(object.ptr(), name); });
    return PyCallable_Check(value.ptr()) != 0;
}

// The handler's stream when rotating its file is the writer's to do: the library's handler
// as the library made it (its class chain as at import, nothing of it replaced in its own
// dict), without a namer or a rotator. The writer then rotates by itself, between two records
// of any thread, in one hold. Anything else rotates as RotatingFileHandler does, by the
// handler's methods in Python, and the writer never by itself: a user's namer, rotator or
// rollover rule is then what moves the files.
LogStream* writerRotated(py::handle handler) {
    LogStream* stream = streamOf(handler);
    if (!stream) return nullptr;
    const bool writers =
        Py_TYPE(handler.ptr()) == reinterpret_cast<PyTypeObject*>(handlerClass().ptr()) &&
        untouched(LoggingClass::FileHandler, handler) &&
        !callableAttr(handler, internedName<"namer">()) &&
        !callableAttr(handler, internedName<"rotator">());
    stream->writer->setLimits(writers ? limitsOf(handler) : log::RotationLimits{});
    return writers ? stream : nullptr;
}

// What LogFileHandler's own rollover methods leave to: the next class's (RotatingFileHandler's,
// or whatever a user put there).
py::object inheritedMethod(py::handle self, const char* name) {
    static constinit py::object* super = nullptr;
    const py::object& made =
        madeOnce(super, [] { return attrOf(importModule("builtins"), "super"); });
    return attrOf(callPythonWith(made, handlerClass(), self), name);
}

// The rollover shouldRollover asked for, for the doRollover that RotatingFileHandler.emit makes
// next on the same thread: skipped when the writer rotated in between (another thread's
// records did it first, and a second rotation would move a nearly empty file on).
struct AskedRollover {
    const log::LogWriter* writer = nullptr;
    std::uint64_t rotations = 0;
};
thread_local AskedRollover asked;

// As RotatingFileHandler decides: the formatted record and a newline, in characters, against
// maxBytes, on the file's own size (it seeks to the end); a file that is not a regular one
// never rotates. An empty file does not either while backups are kept, as in later Pythons: a
// record longer than maxBytes would otherwise push a kept file out for nothing.
py::object shouldRollover(py::object self, py::object record) {
    asked = {};
    if (internedAttr<"stream">(self).is_none()) {
        setAttrOf(self, "stream", methodOf(self, "_open")());
    }
    LogStream* stream = writerRotated(self);
    if (!stream) return callPythonWith(inheritedMethod(self, "shouldRollover"), record);
    const std::int64_t maxBytes = comparedAsInt(internedAttr<"maxBytes">(self));
    if (maxBytes <= 0) return py::reinterpret_borrow<py::object>(Py_False);
    py::object text = methodOf(self, "format")(record);
    if (!PyUnicode_Check(text.ptr())) text = throughGate([&] { return PyObject_Str(text.ptr()); });
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr())) + 1;
    std::optional<std::uint64_t> dueAt;  // the writer's rotations count when due
    {
        const orv::binding::GilReleased released;
        handOverGatheredLines();  // this thread's lines come before the record
        dueAt = stream->writer->rotationDueFor(length);
    }
    if (dueAt) asked = {stream->writer.get(), *dueAt};
    return py::reinterpret_borrow<py::object>(dueAt ? Py_True : Py_False);
}

// Lines a full disk holds back keep the file from rotating on the host's route too: the
// close that begins RotatingFileHandler's doRollover would throw them away, and its failure
// would cost the record that asked for the rotation as well.
bool holdsLinesBack(py::handle self) {
    LogStream* stream = streamOf(self);
    if (!stream) return false;
    std::shared_ptr<log::LogWriter> writer = stream->writer;
    const orv::binding::GilReleased released;
    handOverGatheredLines();
    return !writer->readyToRotate();
}

void doRollover(py::object self) {
    const AskedRollover askedBefore = std::exchange(asked, {});
    LogStream* stream = writerRotated(self);
    if (!stream) {
        if (!holdsLinesBack(self)) callPython(inheritedMethod(self, "doRollover"), py::tuple());
        return;
    }
    std::optional<std::uint64_t> unlessRotatedSince;
    if (askedBefore.writer == stream->writer.get()) unlessRotatedSince = askedBefore.rotations;
    const orv::binding::GilReleased released;
    handOverGatheredLines();
    stream->writer->rotate(unlessRotatedSince);
}

// A file's end is the only place an append-only log file is ever at: RotatingFileHandler seeks
// there to learn the file's size.
std::uint64_t endOf(LogStream& s, long long offset, int whence) {
    if (offset != 0 || (whence != 1 && whence != 2)) {
        throw py::value_error("the log file's stream can only seek to its end");
    }
    handOverGatheredLines();
    return s.writer->state().size;
}

// The file is written without the GIL, as Python's own file objects write it: another
// thread may hold the writer meanwhile, writing its operation's records.
const py::call_guard<orv::binding::GilReleased> kReleased;

void bindStream(py::module_& m) {
    py::class_<LogStream>(m, "_LogStream")
        .def("write",
             [](LogStream& s, const py::str& text) {
                 const std::string line = encodedLine(s, text);
                 {
                     // It may wait for another thread's write to a file that takes nothing.
                     const orv::binding::GilReleased released;
                     handOverGatheredLines();
                     s.writer->append(line);
                 }
                 return PyUnicode_GET_LENGTH(text.ptr());
             })
        .def(
            "flush", [](LogStream& s) { s.writer->flush(); }, kReleased)
        .def("close",
             [](LogStream& s) {
                 std::shared_ptr<log::LogWriter> successor = successorOf(*s.writer);
                 const orv::binding::GilReleased released;
                 s.writer->close(std::move(successor));
             })
        .def("seek", &endOf, py::arg("offset"), py::arg("whence") = 0, kReleased)
        .def(
            "tell", [](LogStream& s) { return endOf(s, 0, 2); }, kReleased)
        .def("writable", [](const LogStream&) { return true; })
        .def_property_readonly("closed", [](const LogStream& s) { return s.writer->closed(); })
        .def_property_readonly("name", [](const LogStream& s) { return s.writer->path(); })
        .def_property_readonly("encoding", [](const LogStream& s) { return s.encoding; });
}

}  // namespace

void bindLogHandlers(py::module_& m) {
    bindStream(m);
    py::dict ns;
    ns["__module__"] = "orvcore.QEXLogging";
    ns["__doc__"] =
        "The library's log file: a RotatingFileHandler (UTF-8, appending) whose file is "
        "written by the library's native writer, which also writes the library's own records "
        "while nothing else is configured on their way, and rotates the file between two "
        "records.";
    py::object base = py::module_::import("logging.handlers").attr("RotatingFileHandler");
    py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
        "LogFileHandler", py::make_tuple(base), ns);
    cls.attr("_open") = py::cpp_function(openStream, py::is_method(cls), py::name("_open"));
    cls.attr("shouldRollover") = py::cpp_function(
        shouldRollover, py::is_method(cls), py::name("shouldRollover"),
        "Whether the record would take the log file to maxBytes, as RotatingFileHandler\n"
        "decides, on the file's own size; an empty file is never rotated while backups are\n"
        "kept.");
    cls.attr("doRollover") = py::cpp_function(
        doRollover, py::is_method(cls), py::name("doRollover"),
        "Rotates the log file now: orv_core.log becomes orv_core.log.1, older files move up\n"
        "one number and the oldest past backupCount is removed; with backupCount 0 the file\n"
        "is only opened again at its path. With a namer or rotator set,\n"
        "or rotation methods replaced, RotatingFileHandler's own doRollover does it.");
    m.attr("LogFileHandler") = cls;
    handlerClass() = cls;
    noteLoggingOriginals(cls);
}

py::object logFileHandlerClass() { return handlerClass(); }

namespace {

// handleError reads the failure from sys.exc_info() and the place it was raised from its
// traceback: it is called where the failure is being handled, as in a handler's emit().
py::object& errorReportCall() {
    static constinit py::object* call = nullptr;
    return madeOnce(call, [] {
        const py::dict scope;
        execPython(R"(
def report(handler, record, failure):
    try:
        raise failure
    except Exception:
        handler.handleError(record)
)",
                   scope);
        return itemOf(scope, py::str("report"));
    });
}

bool reportThroughHandler(const log::LogWriter& writer, std::exception_ptr failure,
                          std::string_view record) {
    const auto found = handlersOfWriters().find(&writer);
    if (found == handlersOfWriters().end()) return false;
    py::object handler = found->second();
    if (handler.is_none()) return false;
    py::dict fields;
    fields["msg"] = textToPython(record);
    const py::object makeRecord = attrOf(importModule("logging"), "makeLogRecord");
    const py::object made = callPythonWith(makeRecord, fields);
    const py::object error = excInfo(failure)[1];
    callPythonWith(errorReportCall(), handler, made, error);
    return true;
}

}  // namespace

void reportWriteFailure(const log::LogWriter& writer, std::exception_ptr failure,
                        std::string_view record) {
    if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
    if (pythonUsable()) {
        const orv::binding::GilHeld gil;
        try {
            if (reportThroughHandler(writer, failure, record)) return;
        } catch (const StopRequest&) {
            // A Ctrl-C that landed while the report ran is the user's: raised again at the
            // interpreter's next check, not swallowed with the report.
            PyErr_SetInterrupt();
            return;
        } catch (const PythonError& e) {
            reportUnraisable(e, "reporting a log file's failure");
            return;
        }
    }
    std::fprintf(stderr, "--- Logging error ---\n%s\nMessage: '%.*s'\n",
                 log::describeFailure(failure).c_str(), static_cast<int>(record.size()),
                 record.data());
}

std::shared_ptr<log::LogWriter> nativeWriterOf(py::handle handler) {
    if (reinterpret_cast<PyObject*>(Py_TYPE(handler.ptr())) != handlerClass().ptr()) return {};
    LogStream* stream = writerRotated(handler);
    // The core's records are UTF-8 text: a file of another encoding takes them through Python.
    if (!stream || stream->encoding != "utf-8") return {};
    return stream->writer;
}

}  // namespace orv::binding
