#pragma once

#include <string>
#include <string_view>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/value.hpp"

namespace orv {

// Serial numbers and client ids that are looked up or stored must be text; anything else is
// refused before it is used.
inline const std::string& requireText(const Value& value, std::string_view name) {
    if (!value.isStr()) {
        throw TypeError("Argument '" + std::string(name) +
                        "' has incorrect type (expected str, got " + value.typeName() + ")");
    }
    return value.asStr();
}

}  // namespace orv
