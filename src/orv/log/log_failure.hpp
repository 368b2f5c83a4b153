#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "orv/log/log.hpp"

namespace orv::log {

// "Type: text" of a caught failure, the last line Python prints for a traceback.
std::string describeFailure(const std::exception& failure);
std::string describeFailure(std::exception_ptr failure);

// Logs `message` at error level with `failure` attached to the record (by default the one
// being handled), as Python's logger.exception() attaches it: the message stays the
// system's text alone.
void logFailure(const Logger& logger, std::string_view message,
                std::exception_ptr failure = std::current_exception());

}  // namespace orv::log
