#pragma once

#include <cstring>
#include <string>

#include "orv/pysem/errors.hpp"

namespace orv {

// The OSError of a failed system call, worded as the host prints it: "[Errno 98] Address
// already in use".
inline OSError osError(int err) {
    return OSError("[Errno " + std::to_string(err) + "] " + std::strerror(err));
}

}  // namespace orv
