#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <memory>
#include <string_view>

#include "orv/log/log_writer.hpp"

namespace py = pybind11;

namespace orv::binding {

// The library's log file handler: a logging.handlers.RotatingFileHandler (what users who look
// at or configure it expect) whose stream is a native writer, shared with the core's records
// so that both keep their order. While the handler is as the library made it, the writer
// rotates the file itself, between two records; a namer, a rotator or any method of it
// replaced hands rotation to the handler's methods in Python.
void bindLogHandlers(py::module_& m);
py::object logFileHandlerClass();

// The writer behind `handler` when it is the library's file handler with its stream open and
// nothing of it changed (its class chain, its own dict, a namer or rotator); null otherwise,
// and the writer then leaves rotation to the handler. Needs the GIL.
std::shared_ptr<log::LogWriter> nativeWriterOf(py::handle handler);

// A write of records that took the native route failed (a full disk): reported as the
// handler's own emit() reports a failure, through its handleError (which honours
// logging.raiseExceptions) with `record` (the first line not written) as the record's
// message; on stderr as handleError would print it once Python is gone. Takes the GIL.
void reportWriteFailure(const log::LogWriter& writer, std::exception_ptr failure,
                        std::string_view record);

}  // namespace orv::binding
