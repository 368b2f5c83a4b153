/*
 * Converts gain and phase settings into register steps for each control chain and sends them. The
 * inputs are gathered first: calibration table, selected kit and one or more configurations. Then,
 * chain by chain, configurationSteps converts each configuration and setChainConfig sends the
 * collected results. For the live beam an accepted chain is written back to the device tree before
 * the next one is converted. Exceptions on the way are logged and returned as ERROR_BF_BEAM, so
 * callers judge the result rather than catch.
 */
#include <fmt/format.h>

#include "orv/base/working_dirs.hpp"
#include "orv/drivers/trillcell/trillcell.hpp"
#include "orv/drivers/trillcell/trillcell_steps.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/cali_manager.hpp"
#include "orv/tables/tessel_manager.hpp"

// User units to register steps by formula: the calibration table gives each IC's ranges and
// phase offsets, the selected kit its phase offsets; the chain command of the beamformer base
// carries the steps.
namespace orv::drivers::trillcell {

namespace {

// The debug lines of one IC's conversion, in the order the conversion makes them.
void logConversion(const log::Logger& logger, const std::string& name, std::size_t cfg,
                   const std::string& mode, std::int64_t chain, const IcReport& report) {
    const IcSteps& s = report.steps;
    logger.debug("{}-cfg{}: {}-{} c{}/ic{}", name, cfg, mode, report.polarisation, chain,
                 report.ic);
    for (std::size_t n = 0; n < s.phase.size(); ++n) {
        logger.debug("{}: Phase deg/step = {:>6.1f}/{:>2d}", n, s.degrees[n], s.phase[n]);
    }
    logger.debug("gain range {{{:.1f} ~ {:.1f}}} between DR: {}", s.lowest, s.highest,
                 pysem::str(*report.dr));
    // The lines below are printed for a full conversion and for one that failed at the element
    // steps; after other failures the report ends with the gain range.
    if (s.failure != IcFailure::None && s.failure != IcFailure::ElementStep) return;
    logger.debug("Com gain/step = {:.1f}/{}", s.comGain, s.comStep);
    for (std::size_t n = 0; n < s.element.size(); ++n) {
        logger.debug("{}: Element gain/step = {:.1f}/{}", n, s.aboveCommon[n], s.element[n]);
    }
}

}  // namespace

RetType TrillCell::setDeviceControl(const Value& mode, const Value& beamID,
                                    const Value& refConfigList) {
    // Names this operation in the log lines and error texts below, including the one built in the
    // catch block.
    trace_name::set("DevCtrl");
    // The TypeError and other errors thrown inside do not reach the caller; the handler at the end
    // turns them into a result.
    try {
        const std::optional<Value> table = cali("_CaliTable").caliTable();
        if (!table) throw TypeError("'NoneType' object is not subscriptable");
        if (!tesselMgt())
            throw AttributeError("'NoneType' object has no attribute 'getTesselInfo'");
        const Value kit = tesselMgt()->getTesselInfo().data;
        const std::string modeName = pyops::memberName(mode);
        if (!pyops::isInt(beamID)) throw TypeError("beamID must be int, not " + beamID.typeName());
        // Beam ID 0 means the live settings. Other IDs leave the device tree unchanged here.
        const bool live = pyops::intOf(beamID) == 0;
        // Only read: pointing at the configurations spares a copy of each tree.
        std::vector<const Value*> configs;
        // Only the live beam may leave out its configurations, falling back to the user tree. None
        // with another beam ID ends in the TypeError below.
        if (live && refConfigList.isNone()) {
            configs.push_back(&quarn::item(uiConfig, modeName));
        } else if (refConfigList.isSequence()) {
            for (const Value& config : refConfigList.items()) configs.push_back(&config);
        } else {
            throw TypeError("'" + refConfigList.typeName() + "' object is not iterable");
        }
        // Without a chain there is no chain result to give.
        if (chainIcMap.empty()) throw RuntimeError("no control chain to send");
        if (configs.empty()) {
            RetType empty(RetCode::ERROR_BF_BEAM, trace_name::get() + ": config count is empty");
            logger().error("{}", *empty.msg);
            return empty;
        }

        RetType result;
        // Conversion and sending alternate per chain, so a conversion failure on chain 1 comes
        // after chain 0 was already sent.
        for (std::size_t chain = 0; chain < chainIcMap.size(); ++chain) {
            const auto c = static_cast<std::int64_t>(chain);
            const ChainContext context{*table,         kit, modeName, c, chainIcMap[chain],
                                       numChannelPerIc};
            ValueList devConfigList;
            for (std::size_t cfg = 0; cfg < configs.size(); ++cfg) {
                const std::string name = trace_name::get();
                ConfigSteps steps = configurationSteps(
                    *configs[cfg], quarn::item(devConfig, modeName), context, name);
                // Reports are logged before the failure is examined, so the log also shows the
                // values of the IC that could not be converted.
                if (logger().enabled(log::DEBUG)) {
                    for (const IcReport& r : steps.reports) {
                        logConversion(logger(), name, cfg, modeName, c, r);
                    }
                }
                if (steps.failure) {
                    logger().error("{}", *steps.failure);
                    return RetType(RetCode::ERROR_BF_BEAM, *steps.failure);
                }
                devConfigList.push_back(std::move(steps.device));
            }
            Value sent(std::move(devConfigList));
            // One call carries all configurations of this chain, in the order they were given.
            result = setChainConfig(mode, Value(c), beamID, sent);
            if (!result.ok()) {
                logger().error("{}: chain_{} failed", trace_name::get(), c);
                // The remaining chains are not sent, and the refused chain's result is returned.
                break;
            }
            // Stored only after acceptance, and within the loop: the next chain's conversion is
            // handed this tree, which then already holds the steps of the chains before it. Only
            // the first configuration is kept. Moving it out is fine because the list is not used
            // again.
            if (live) quarn::item(devConfig, modeName) = std::move(sent.items().front());
        }
        return result;
    } catch (const std::exception&) {
        log::logFailure(logger(), "exception");
        return RetType(RetCode::ERROR_BF_BEAM, "Unknown exception at " + trace_name::get());
    }
}

}  // namespace orv::drivers::trillcell
