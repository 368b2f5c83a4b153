#include "orv/pysem/errors.hpp"

#include <cstring>

#include "orv/pysem/pytext.hpp"

namespace orv {

OSError::OSError(int err, const std::string& filename)
    : Error("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " +
            pysem::strRepr(filename)),
      errno_(err),
      filename_(filename) {}

}  // namespace orv
