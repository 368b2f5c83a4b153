/*
 * Loads the calibration and kit tables and carries calibration results into the configuration. The
 * calibration manager is built once and kept, and applyCalibration then copies its TC settings and
 * gain values into tcConfig and uiConfig before the TC check. The kit manager is built anew on
 * each load.
 */
#include "orv/base/enums.hpp"
#include "orv/drivers/quarn/quarn.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/cali_manager.hpp"
#include "orv/tables/tessel_manager.hpp"

namespace orv::drivers::quarn {

// Without forceLoad the call just makes sure that the manager exists; nothing is parsed or
// applied.
RetType Quarn::loadCalibrationTable(const Value& forceLoad) {
    if (auto refusal = refuseWhenCustomCalibration("_loadCalibrationTable")) return *refusal;
    if (!caliMgt_) {
        // The manager asks for the layout once, while it is built.
        caliMgt_ = std::make_shared<tables::CalibrationTableManager>(
            Value(sn()), freq, [this] { return layoutForManagers(); }, numPolarization > 1,
            isWebMode());
    }
    if (!pysem::truthy(forceLoad)) return RetType();
    // The dual-polarisation table is built in; only a single-polarisation unit reads one.
    if (numPolarization <= 1) {
        // The frequency is passed again because it may have changed since the manager was built.
        RetType parsed = caliMgt_->parse(freq, nullptr, false);
        if (!parsed.ok()) return parsed;
    }
    // setOperatingFreq reads this flag to decide whether going back to the old frequency needs the
    // table read again.
    caliTableLoaded_ = true;
    return applyCalibration();
}

RetType Quarn::applyCalibration() {
    tcConfig = caliMgt_->getTC();
    logger().debug("Update TC config: {} from cali table", pysem::str(tcConfig));
    RetType ranges = caliMgt_->getDR();
    if (!ranges.ok()) return ranges;
    for (const auto& mode : EnumTraits<RFMode>::type().members) {
        const Value modeName(mode.first);
        Value& branch = pyops::item(uiConfig, modeName);
        const Value& range = pyops::item(ranges.data, modeName);
        if (numPolarization <= 1) {
            // The second entry of the mode's range becomes the gain of every channel.
            fillConfigData(pyops::item(branch, Value("GAIN")), pyops::item(range, Value(1)));
            continue;
        }
        for (const auto& [pol, bits] : EnumTraits<POLARIZATION>::type().members) {
            // DUAL has no branch to fill here; the other members each fill their own.
            if (bits == static_cast<std::int64_t>(POLARIZATION::DUAL)) continue;
            fillConfigData(pyops::item(pyops::item(branch, Value(pol)), Value("GAIN")),
                           pyops::item(pyops::item(range, Value(pol)), Value(1)));
        }
    }
    return checkTCConfig();
}

void Quarn::fillConfigData(Value& config, const Value& data) const {
    fillChannels(config, chainIcMap, numChannelPerIc, data);
}

RetType Quarn::loadTesselTable(const Value& preLoad) {
    if (auto refusal = refuseWhenCustomCalibration("_loadTesselTable")) return *refusal;
    tesselMgt_ = std::make_shared<tables::TesselTableManager>(
        Value(devtype()), numBoard * numIcPerBoard * numChannelPerIc, numPolarization,
        Value(supportDevTypes.asDict().values().list()), isWebMode());
    if (!pysem::truthy(preLoad)) return RetType();
    if (numPolarization <= 1) return tesselMgt_->parse();
    // Dual-polarisation units construct their default kit instead of parsing a table, and the host
    // may supply that step.
    if (hostReplaces("_constructDefaultTessel")) return callHost("_constructDefaultTessel");
    return constructDefaultTessel();
}

}  // namespace orv::drivers::quarn
