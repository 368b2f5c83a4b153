/*
 * Flattens one stored table, gains or phases, into a list of ICs ordered by chain and then by
 * position on the chain. Both getters share beamAttr, which settles the RF mode first, then picks
 * the table, then copies its values out. The chain lengths in chainIcMap drive the walk, and the
 * result carries no chain boundaries.
 */
#include "orv/drivers/quarn/quarn.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"

// What the driver holds in `_ui_config` for the current RF mode, as one list per IC: the
// user's settings, not a fresh read of the instrument (nothing is sent).
namespace orv::drivers::quarn {

RetType Quarn::getBeamGainList(const Value& polar) { return beamAttr("GAIN", polar, false); }

RetType Quarn::getBeamPhaseList(const Value& polar) { return beamAttr("PHASE", polar, true); }

RetType Quarn::beamAttr(const std::string& field, const Value& polar, bool phases) {
    RetType current = currentRFMode();
    if (!current.ok()) return current;
    const Value& branch = item(uiConfig, pyops::memberName(current.data));
    const Value* table = nullptr;
    // With more than one polarisation the field sits a level deeper, under the polarisation's
    // name, so a single one must be given; otherwise polar is not read.
    if (numPolarization > 1) {
        auto refuse = [&](const char* message) {
            logger().error("{}", message);
            return RetType(RetCode::ERROR_CMD, message);
        };
        if (polar.isNone()) return refuse("Please assign polarization");
        const Value pol = polarisationOf(polar);
        if (pol == Value(POLARIZATION::DUAL)) return refuse("Not allow to get dual polarization");
        table = &item(item(branch, pol.asEnum().name()), field);
    } else {
        table = &item(branch, field);
    }
    // Only the walk is covered: what it throws is logged and answered as ERROR_BF_BEAM, while an
    // exception from the lookups above reaches the caller.
    try {
        ValueList ics;
        for (std::size_t c = 0; c < chainIcMap.size(); ++c) {
            for (std::int64_t i = 0; i < chainIcMap[c]; ++i) {
                const Value& ic = at(at(*table, static_cast<std::int64_t>(c)), i);
                ValueList values;
                for (std::int64_t k = 0; k < numChannelPerIc; ++k) {
                    const Value& v = at(ic, k);
                    // Phases are snapped to a 5 degree grid: 47.5 gives 50, and 358 rounds up to
                    // 360, which wraps to 0.
                    values.push_back(phases ? phaseDegShift(v, Value(std::int64_t{5}), Value(true))
                                            : Value(pysem::toFloat(v)));
                }
                ics.emplace_back(std::move(values));
            }
        }
        return RetType(RetCode::OK, std::nullopt, Value(std::move(ics)));
    } catch (const std::exception&) {
        log::logFailure(logger(), "");
        return RetType(RetCode::ERROR_BF_BEAM, "exception");
    }
}

}  // namespace orv::drivers::quarn
