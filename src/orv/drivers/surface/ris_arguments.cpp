/*
 * Reads integer arguments in layers: integerValue checks the kind and truncates, while
 * integerArgument clamps that result and optionalModuleNumber maps it to a module or to none.
 */
#include "orv/drivers/surface/ris_arguments.hpp"

#include <string>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::surface {

Value integerValue(const Value& value, std::string_view name) {
    if (!value.isNumber() && !pyops::isInt(value)) {
        throw TypeError(std::string(name) + " must be an integer, not '" + value.typeName() + "'");
    }
    return pysem::exactInt(value);
}

std::int64_t integerArgument(const Value& value, std::string_view name) {
    return pysem::clampedInt(integerValue(value, name));
}

std::optional<Value> optionalModuleNumber(const Value& module_number) {
    if (module_number.isNone()) return std::nullopt;
    Value number = integerValue(module_number, "module number");
    // Tested after the truncation, so 0.5 is cut to 0 and also means no explicit module.
    if (number == Value(std::int64_t{0})) return std::nullopt;
    return number;
}

}  // namespace orv::drivers::surface
