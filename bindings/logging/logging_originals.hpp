#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace orv::binding {

// The classes whose work the native route does for a core record instead of Python's logging:
// the logger, the record, the library's file handler, its formatter and the formatter's style.
// Rather than a list of the methods the route stands in for, every attribute their class
// chains answer counts: the route is taken only while each class answers every name as it did
// when the library was imported, and an instance's own dict replaces none of them. A user's
// change anywhere on the way (`fh.emit = ...`, `fh.formatter.formatTime = ...`,
// `logging.Formatter.formatTime = ...`, `RotatingFileHandler.doRollover = ...`) then sends
// the records through Python's logging, where it takes effect.
enum class LoggingClass { Logger, Record, FileHandler, Formatter, Style };

// Takes note of the classes' chains as they are now; once, when the library's file handler
// class is made. A Python function on them that logging's own source did not define was put
// there before the import: it counts as changed for good.
void noteLoggingOriginals(py::handle fileHandlerClass);

// Whether `object` is an instance of exactly that class, the class and each of its bases
// answer every name as at import, and the object's own dict holds none of those names (or the very
// same value, for a name that is no method). Cheap where neither changed: a class is looked at
// again only once its version has changed (CPython changes it with any change to the class or a
// base, and never gives one twice), and the reading that asks is redone only when the object's dict
// or type version changed. Needs the GIL.
bool untouched(LoggingClass cls, py::handle object);
// Whether the class and its bases answer every name as at import (the record class, of which the
// route makes no instance).
bool classUntouched(LoggingClass cls);
// The class `cls` stands for.
py::handle loggingClass(LoggingClass cls);

}  // namespace orv::binding
