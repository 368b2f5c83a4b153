#include "orv/drivers/trillcell/trillcell.hpp"
#include "orv/drivers/trillcell/trillcell_protocol.hpp"
#include "orv/pysem/pytext.hpp"

// The synthesis setting is kept and reported only: no command of the module carries it.
namespace orv::drivers::trillcell {

RetType TrillCell::setAllGainPhase(const Value& polar, const Value& /*common_gain*/,
                                   const Value& /*gain_db*/, const Value& /*phase_deg*/,
                                   const Value& /*applySetting*/) {
    polarisationOf(polar);
    icModeOf(rfMode);
    return RetType();
}

RetType TrillCell::setPolarSynthesis(const Value& delta_phase) {
    deltaPolarPhase = reducedDeltaPhase(delta_phase);
    logger().info("{}", synthesisLogLine(deltaPolarPhase));
    return RetType();
}

RetType TrillCell::getPolarSynthesis() {
    return RetType(RetCode::OK, std::nullopt, deltaPolarPhase);
}

RetType TrillCell::getPolarSynthesisName() {
    const std::optional<POLAR_SYNTHESIS> member = synthesisOf(deltaPolarPhase);
    return RetType(RetCode::OK, std::nullopt, member ? Value(*member) : Value("Unknown"));
}

}  // namespace orv::drivers::trillcell
