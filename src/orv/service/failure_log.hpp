#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "orv/base/log.hpp"

// Logging a failure together with the exception being handled, as Python's
// logger.exception() does. The host replaces the handler so that its own tracebacks reach
// its log; the default writes the exception's text on the line after the message.
namespace orv::failure_log {

// Called inside a catch block. A handler rethrows failures that must not be swallowed (the
// host's interrupt and exit requests) instead of logging them.
using Handler = std::function<void(std::string_view logger, const log::Extra& extra,
                                   std::string_view message, std::exception_ptr failure)>;

void setHandler(Handler handler);  // an empty handler restores the default

void logCurrent(std::string_view logger, const log::Extra& extra, std::string_view message);

// The text of the exception being handled, as the host would print it (str() of a Python
// exception); the default is what().
using Describer = std::function<std::string(std::exception_ptr failure)>;
void setDescriber(Describer describer);  // an empty describer restores the default
std::string describeCurrent();

}  // namespace orv::failure_log
