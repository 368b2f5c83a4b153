#pragma once

// What a C++ host includes: the service facade and its hooks, the web link's callback, the
// result type, the shared enumerations, versions, and the value type with its text form
// (repr, str). `cmake --install` installs this header and the ones it includes in turn
// (cmake/public_headers.cmake), and no other.
#include "orv/base/enums.hpp"
#include "orv/base/ret_type.hpp"
#include "orv/base/version.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/value.hpp"
#include "orv/service/core_service.hpp"
#include "orv/service/web_comm_port.hpp"
