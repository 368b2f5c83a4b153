#include "log_handler.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "interned_attr.hpp"
#include "log_route.hpp"
#include "support/gil.hpp"

namespace orv::binding {

namespace {

// The handler's stream: what Python's StreamHandler.emit writes to and flushes.
struct LogStream {
    std::shared_ptr<log::LogWriter> writer;
};

py::object& handlerClass() {
    static auto* cls = new py::object();  // leaked: Python owns the class at exit
    return *cls;
}

log::RotationLimits limitsOf(py::handle handler) {
    const long long maxBytes = internedAttr<"maxBytes">(handler).cast<long long>();
    const int backups = internedAttr<"backupCount">(handler).cast<int>();
    return {static_cast<std::uint64_t>(std::max(0LL, maxBytes)), std::max(0, backups)};
}

// The writer last made for each file, for the writers made before it to hand on to when their
// handler closes. Read and changed with the GIL held.
std::unordered_map<std::string, std::weak_ptr<log::LogWriter>>& newestWriters() {
    static auto* newest = new std::unordered_map<std::string, std::weak_ptr<log::LogWriter>>();
    return *newest;
}

std::shared_ptr<log::LogWriter> newWriter(const std::string& path, log::RotationLimits limits) {
    auto writer = std::make_shared<log::LogWriter>(path, limits);
    std::erase_if(newestWriters(), [](const auto& entry) { return entry.second.expired(); });
    newestWriters()[path] = writer;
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

// One writer per handler for its whole life.
py::object openStream(py::object self) {
    py::object existing = py::getattr(self, "_log_stream", py::none());
    if (!existing.is_none()) return existing;
    const std::string path = py::str(self.attr("baseFilename"));
    // Still inside RotatingFileHandler.__init__ when not delayed: the limits come with the
    // first record or operation.
    const log::RotationLimits limits =
        py::hasattr(self, "maxBytes") ? limitsOf(self) : log::RotationLimits{};
    py::object stream = py::cast(LogStream{newWriter(path, limits)});
    self.attr("_log_stream") = stream;
    return stream;
}

LogStream* streamOf(py::handle handler) {
    static PyTypeObject* const streamType =
        reinterpret_cast<PyTypeObject*>(py::type::of<LogStream>().ptr());
    py::object stream = internedAttr<"stream">(handler);
    if (!Py_IS_TYPE(stream.ptr(), streamType)) return nullptr;
    return &stream.cast<LogStream&>();
}

// The file is written without the GIL, as Python's own file objects write it: another
// thread may hold the writer meanwhile, writing its operation's records.
const py::call_guard<orv::binding::GilReleased> kReleased;

void bindStream(py::module_& m) {
    py::class_<LogStream>(m, "_LogStream")
        .def("write",
             [](LogStream& s, const py::str& text) {
                 Py_ssize_t size = 0;
                 const char* utf8 =
                     PyUnicode_AsUTF8AndSize(text.ptr(), &size);  // strict, as the file
                 if (!utf8) throw py::error_already_set();
                 handOverGatheredLines();
                 s.writer->append(std::string_view(utf8, static_cast<std::size_t>(size)));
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
        .def("writable", [](const LogStream&) { return true; })
        .def_property_readonly("closed", [](const LogStream& s) { return s.writer->closed(); })
        .def_property_readonly("name", [](const LogStream& s) { return s.writer->path(); })
        .def_property_readonly("encoding", [](const LogStream&) { return "utf-8"; });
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
    // The writer decides on rotation when it writes (the core's records pass no handler); a
    // record from Python hands it the handler's current limits on its way.
    cls.attr("shouldRollover") = py::cpp_function(
        [](py::object self, py::object) {
            if (LogStream* s = streamOf(self)) s->writer->setLimits(limitsOf(self));
            return false;
        },
        py::is_method(cls), py::name("shouldRollover"),
        "Never asks for a rollover here: the file's writer rotates by size as it writes,\n"
        "between whole lines, taking the handler's maxBytes and backupCount on the way.");
    cls.attr("doRollover") = py::cpp_function(
        [](py::object self) {
            py::object stream = openStream(self);
            stream.cast<LogStream&>().writer->rotate();
        },
        py::is_method(cls), py::name("doRollover"),
        "Rotates the log file now: orv_core.log becomes orv_core.log.1, older files move up\n"
        "one number and the oldest past backupCount is removed.");
    m.attr("LogFileHandler") = cls;
    handlerClass() = cls;
}

py::object logFileHandlerClass() { return handlerClass(); }

std::shared_ptr<log::LogWriter> nativeWriterOf(py::handle handler) {
    if (reinterpret_cast<PyObject*>(Py_TYPE(handler.ptr())) != handlerClass().ptr()) return {};
    LogStream* stream = streamOf(handler);
    if (!stream) return {};
    stream->writer->setLimits(limitsOf(handler));
    return stream->writer;
}

}  // namespace orv::binding
