/*
 * Looks up one beam under the manager's lock and leaves the table as it is. A stored entry is
 * returned as it stands and another id in range gets a default, while an unloaded table or an id
 * out of range gives a logged error result.
 */
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/beam_args.hpp"
#include "orv/tables/beam_manager.hpp"

namespace orv::tables {

RetType BeamPatternTableManager::notReady() const {
    RetType r(RetCode::ERROR_BF_BEAM, "BeamTable is not ready");
    logger_.error("{}", *r.msg);
    return r;
}

RetType BeamPatternTableManager::getBeamIdStorage() const {
    return RetType(RetCode::OK, std::nullopt, numBeam_);
}

RetType BeamPatternTableManager::getBeamPattern(const Value& mode, const Value& beamId) {
    const auto held = lock();
    if (!table_) return notReady();
    const Value member = beam_args::memberOf(EnumTraits<RFMode>::type(), mode);
    const Value& section = pyops::item(*table_, Value(pyops::memberName(member)));
    // Ids run from 1 to numBeam_ inclusive: with 64 beams, 0 and 65 are refused.
    if (pysem::less(beamId, Value(1)) || pysem::less(numBeam_, beamId)) {
        RetType r(RetCode::ERROR_BF_BEAM, pysem::percentFormat("Invaid beam id: %d", beamId));
        logger_.error("{}", *r.msg);
        return r;
    }
    if (!section.isDict()) throw TypeError("'" + section.typeName() + "' object is not a mapping");
    if (const Value* stored = section.asDict().find(Value(pysem::str(beamId)))) {
        return RetType(RetCode::OK, std::nullopt, *stored);
    }
    // Only building the default needs a real RFMode; a stored entry was already returned above.
    if (!member.isEnum<RFMode>()) throw ValueError(pysem::repr(mode) + " is not a valid RFMode");
    // A beam never stored is its default channel pattern, built afresh on every call.
    Dict entry;
    generateDefaultBeam(entry, BeamType::CHANNEL, member.as<RFMode>());
    return RetType(RetCode::OK, std::nullopt, Value(std::move(entry)));
}

}  // namespace orv::tables
