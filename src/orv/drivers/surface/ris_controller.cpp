/*
 * Brings up a surface controller and keeps two tables keyed by module number: freqConfig_, built
 * from the module description, and pattern_, holding a default pattern per module. The firmware
 * and hardware versions read in onConstructed decide whether the description is built in, reported
 * by the controller, or reported as bands and completed from built-in records. takeDescription
 * checks it before replacing freqConfig_, and validateModuleNumber tests numbers against that
 * table. RISRdtool builds on the same set-up with a fixed description.
 */
#include "orv/drivers/surface/ris_controller.hpp"

#include "orv/drivers/surface/ris_arguments.hpp"
#include "orv/drivers/surface/ris_commands.hpp"
#include "orv/drivers/surface/ris_protocol.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/json/json.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::surface {

namespace {

// The highest firmware for which the hardware version alone may select a built-in description.
const VER& builtInLimit() {
    static constinit const OnFirstUse<VER> v{[] { return VER("0.0.0.5"); }};
    return *v;
}

// The lowest firmware that is asked to describe its own modules.
const VER& reportingFirmware() {
    static constinit const OnFirstUse<VER> v{[] { return VER("0.0.0.4"); }};
    return *v;
}

}  // namespace

void RISController::initDevCmd() {
    Device::initDevCmd();
    addControllerCommands(cmdList());
}

void RISController::onConstructed() {
    logger().debug("{} init", "DevMetasurface");
    dfuSupport_ = true;
    // Emptied before the queries, so when the hardware query fails and set-up stops, no module
    // number validates.
    freqConfig_.clear();
    pattern_.clear();
    RetType fw = queryFWVer();
    // A failed firmware query is tolerated and sets no version; only a failed hardware query ends
    // set-up early.
    if (fw.ok()) setFwVer(VER(pysem::str(fw.data), false));
    RetType hw = queryHWVer();
    if (!hw.ok()) return;
    setHwVer(VER(pysem::str(hw.data)));
    if (hostReplaces("getRISModuleInfo")) {
        callHostValue("getRISModuleInfo");
    } else {
        getRISModuleInfo();
    }
    logger().info("RIS controller: HW:{}, FW: {}", hwVer().str(), fwVer().str());
    logModulesAndResetPatterns();
}

void RISController::logModulesAndResetPatterns() {
    for (std::size_t i = 0; i < freqConfig_.size(); ++i) {
        const Value& key = freqConfig_.keyAt(i);
        const Dict& config = freqConfig_.valueAt(i).asDict();
        logger().info("\t-[{}] {:.1f} GHz", pysem::str(key),
                      config.at(Value("freq_hz")).asFloat() * 1e-9);
        // Any pattern already held for the module is replaced by the default for its antenna size.
        pattern_.set(key, defaultPattern(config.at(Value("antenna_size"))));
    }
}

RetType RISController::getRISModuleInfo() {
    RetType read = readDescription();
    // A failed read returns its own code and leaves freqConfig_ as it was.
    if (!read.ok()) return read;
    return takeDescription(read.data.asDict());
}

RetType RISController::readDescription() {
    Value description;
    if (fwVer() <= builtInLimit()) {
        if (hwVer() == VER("0.0.0.0")) {
            // The true flag asks for a whole description keyed by module; bandsOnlyDescription
            // passes false to get one bare record to put under a key of its own.
            description = createDefaultModuleInfo(Value(28000), Value(true));
        } else if (hwVer() == VER("0.0.0.1")) {
            description = createDefaultModuleInfo(Value(4700), Value(true));
        }
    }
    if (pysem::truthy(description)) return RetType(RetCode::OK, std::nullopt, description);
    if (fwVer() >= reportingFirmware()) return reportedDescription();
    return moduleFault("no built-in module description for hardware " + hwVer().str() +
                       " on firmware " + fwVer().str());
}

RetType RISController::reportedDescription() {
    RetType reply = invokeEntry("_getModuleInfo");
    if (!reply.ok()) return reply;
    Value reported;
    try {
        reported = parseDescription(pysem::str(reply.data));
    } catch (const JsonDecodeError& e) {
        return moduleFault("the reply is not JSON: " + json::decodeErrorText(e));
    }
    // Tested before the kind, so a null or an empty object gets the hint about the connection
    // instead of the complaint about its type.
    if (!pysem::truthy(reported)) {
        return RetType(RetCode::ERROR_RIS_MODULE,
                       std::string("No module information found, please check module connection"));
    }
    if (!reported.isDict()) return moduleFault("the description is not a JSON object");
    if (fwVer() == builtInLimit()) return bandsOnlyDescription(reported.asDict());
    return RetType(RetCode::OK, std::nullopt, reported);
}

// Controllers on this firmware report each module's band only; the rest of the record is the
// band's built-in one.
RetType RISController::bandsOnlyDescription(const Dict& reported) {
    Dict description;
    for (std::size_t i = 0; i < reported.size(); ++i) {
        const Value& entry = reported.valueAt(i);
        // An entry that is not an object and one without 'freq' end in the same fault, and a
        // single bad module refuses the whole description.
        const Value* band = entry.isDict() ? entry.asDict().find(Value("freq")) : nullptr;
        if (!band) return moduleFault("module " + pysem::repr(reported.keyAt(i)) + " lacks 'freq'");
        Value record = createDefaultModuleInfo(*band, Value(false));
        if (record.isNone()) {
            return moduleFault("module " + pysem::repr(reported.keyAt(i)) +
                               " reports a band without a built-in module: " + pysem::repr(*band));
        }
        description.set(reported.keyAt(i), std::move(record));
    }
    return RetType(RetCode::OK, std::nullopt, Value(std::move(description)));
}

RetType RISController::takeDescription(Dict description) {
    // Checked before anything is assigned, so a refused description leaves the previous table in
    // place.
    if (auto fault = descriptionFault(Value(description))) return moduleFault(*fault);
    logger().info("mymod: {}", pysem::str(Value(description)));
    freqConfig_ = buildFreqConfig(description);
    // Runs after freqConfig_ is built, so the features go into the returned description and are
    // not part of what buildFreqConfig reads.
    updateFeaturesConfig(description);
    return RetType(RetCode::OK, std::nullopt, Value(std::move(description)));
}

// Logs the message and returns it with the module error code, so callers can return the result
// directly without logging again.
RetType RISController::moduleFault(const std::string& fault) const {
    std::string message = "Invalid module information: " + fault;
    logger().error("{}", message);
    return RetType(RetCode::ERROR_RIS_MODULE, message);
}

Value RISController::createDefaultModuleInfo(const Value& f_mhz,
                                             const Value& package_include_mod_id) {
    Value record = builtInModule(f_mhz, pysem::truthy(package_include_mod_id));
    // An unsupported band is logged and returned as None, leaving the caller to choose the error.
    if (record.isNone()) {
        logger().error("Not support create module info for this freq:{}MHz!", pysem::str(f_mhz));
    }
    return record;
}

void RISController::updateFreqConfig(Dict& mod_info) {
    // Throws where takeDescription would return an error code; the table is unchanged in that case
    // too.
    if (auto fault = descriptionFault(Value(mod_info))) {
        throw ValueError("Invalid module information: " + *fault);
    }
    freqConfig_ = buildFreqConfig(mod_info);
}

void RISController::updateFeaturesConfig(Dict& mod_info) { addFeatures(mod_info); }

RetType RISController::validateModuleNumber(const Value& module_number) {
    // Keys are looked up as text, so the argument is cut to an integer and then written out: 2.7
    // finds module "2". A value that is not a number throws instead of returning a code.
    const std::string number = pysem::str(integerValue(module_number, "module number"));
    if (freqConfig_.contains(Value(number))) return RetType();
    std::string message = "Invalid module number: " + number + ".";
    logger().error("{}", message);
    return RetType(RetCode::ERROR_INVALID_PARAMETER, message);
}

RetType RISController::sendCMDBytes(const Value& header, const Value& payload) {
    return sendCMD(Value::bytes(patternBlock(header, payload, cmdEnding())), RspType::RSP_LIST);
}

Dict RISController::extraState() const {
    return Dict{{Value("dfu_support"), Value(dfuSupport_)},
                {Value("freq_config"), Value(freqConfig_)},
                {Value("pattern"), Value(pattern_)}};
}

void RISController::restoreExtraState(const Dict& state) {
    const Value* dfu = state.find(Value("dfu_support"));
    const Value* config = state.find(Value("freq_config"));
    const Value* pattern = state.find(Value("pattern"));
    // All three entries are checked before the first assignment, so a refused state changes none
    // of the members.
    if (!dfu || !dfu->isBool() || !config || !config->isDict() || !pattern || !pattern->isDict()) {
        throw TypeError("device state: the surface controller's tables are missing");
    }
    dfuSupport_ = dfu->asBool();
    freqConfig_ = config->asDict();
    pattern_ = pattern->asDict();
}

void RISRdtool::initDevCmd() {
    RISController::initDevCmd();
    // Must follow the base call, which fills the table that this entry is erased from.
    removeRdtoolCommands(cmdList());
}

void RISRdtool::onConstructed() {
    RISController::onConstructed();
    logger().debug("{} init", "RISRdtool");
    // Comes after the base set-up because that turns the flag on.
    setDfuSupport(false);
}

RetType RISRdtool::getRISModuleInfo() {
    // The band is fixed, so no version is consulted. Unlike takeDescription, this path adds no
    // features to the description it returns.
    Dict description = builtInModule(Value(28000), true).asDict();
    updateFreqConfig(description);
    return RetType(RetCode::OK, std::nullopt, Value(std::move(description)));
}

}  // namespace orv::drivers::surface
