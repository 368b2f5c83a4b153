#pragma once

#include <string>

#include "orv/base/ret_type.hpp"
#include "orv/log/log.hpp"

namespace orv::update {

const log::Logger& dfuLogger();

// Every refusal of the update object is logged at error level and answered with
// ERROR_DFU_HEADER carrying the same text.
RetType refuse(const std::string& message);

}  // namespace orv::update
