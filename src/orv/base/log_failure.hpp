#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "orv/base/log.hpp"

namespace orv::log {

// "Type: text" of a caught failure, the last line Python prints for a traceback.
std::string describeFailure(const std::exception& failure);

// Logs `message` at error level with the failure that caused it on the following line, so
// the record carries the trace Python's logger.exception would attach.
void logFailure(const Logger& logger, std::string_view message, const std::exception& failure);

}  // namespace orv::log
