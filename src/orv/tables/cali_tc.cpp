/*
 * Assembles the TC values of the whole unit, with one entry per BOARD_ section, from the table or,
 * in web mode, the remote database. Nothing is cached, so every call reads them again, and a
 * TableDbError passes through to the caller.
 */
#include "orv/base/enums.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/cali_manager.hpp"

namespace orv::tables {

namespace {

// Accepts a dict as well as a sequence; getTC() then looks up the keys 0 to size - 1 in it.
std::size_t length(const Value& v) {
    if (v.isSequence()) return v.items().size();
    if (v.isDict()) return v.asDict().size();
    throw TypeError("object of type '" + v.typeName() + "' has no len()");
}

}  // namespace

// One chain holding an entry per IC section: the integers of the TX then RX steps, or, for
// a dual-polarisation unit, the built-in lists per polarisation as they stand.
Value CalibrationTableManager::getTC() {
    const auto held = lock();
    const std::int64_t count = layout_.boards * layout_.icsPerBoard;
    ValueList chain;
    for (std::int64_t n = 1; n <= count; ++n) {
        const Value section("BOARD_" + std::to_string(n));
        ValueList entry;
        // Tested before webMode_, so a dual-polarisation unit always uses the table.
        if (supportPolar_) {
            const Value& tc = pyops::item(pyops::item(table(), section), Value("TC"));
            for (const auto& [pol, bits] : EnumTraits<POLARIZATION>::type().members) {
                if (bits == static_cast<std::int64_t>(POLARIZATION::DUAL)) continue;
                entry.push_back(pyops::item(tc, Value(pol)));
            }
        } else {
            for (const auto& [mode, value] : EnumTraits<RFMode>::type().members) {
                const Value values =
                    webMode_ ? db_->query(Value::list({Value(mode), Value("TC")}), section).data
                             : pyops::item(pyops::item(pyops::item(table(), section), Value(mode)),
                                           Value("TC"));
                const std::size_t size = length(values);
                for (std::size_t i = 0; i < size; ++i) {
                    // Table cells are text, so TX ["12", "3"] and RX ["4", "5"] become the flat
                    // entry [12, 3, 4, 5].
                    entry.emplace_back(pysem::toInt(pyops::item(values, Value(i))));
                }
            }
        }
        chain.emplace_back(std::move(entry));
    }
    return Value::list({Value(std::move(chain))});
}

}  // namespace orv::tables
