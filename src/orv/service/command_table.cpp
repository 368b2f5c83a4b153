/*
 * Erases entries by name, turning the item store's false result into a KeyError.
 */
#include "orv/service/command_table.hpp"

#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv {

void CommandTable::erase(const std::string& name) {
    if (!items_.erase(name)) throw KeyError(pysem::strRepr(name), Value(name));
}

}  // namespace orv
