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

// A folder given as str or os.PathLike, already read through __fspath__: bytes are refused
// (the folders are kept and shown as text), as a function taking str paths only refuses them.
inline const std::string& requirePathText(const Value& value, std::string_view name) {
    if (!value.isStr()) {
        throw TypeError(std::string(name) +
                        " must be str or an os.PathLike object returning str, not " +
                        value.typeName());
    }
    return value.asStr();
}

}  // namespace orv
