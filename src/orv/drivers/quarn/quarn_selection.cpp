#include "orv/base/enums.hpp"
#include "orv/drivers/quarn/quarn.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/beam_manager.hpp"
#include "orv/tables/cali_manager.hpp"
#include "orv/tables/table_db.hpp"
#include "orv/tables/tessel_manager.hpp"

// The two things every table of a beamformer depends on: the operating frequency (calibration
// and beam tables exist per frequency) and the antenna kit (part of a beam table's name).
namespace orv::drivers::quarn {

namespace {

// The loaders are called as the system calls them, `forceLoad=True` by keyword.
Dict forceLoadArgument() { return Dict{{Value("forceLoad"), Value(true)}}; }

bool listed(const Value& frequencies, const Value& freq) {
    if (!frequencies.isSequence()) {
        throw TypeError("argument of type '" + frequencies.typeName() + "' is not iterable");
    }
    for (const Value& f : frequencies.items()) {
        if (f == freq) return true;
    }
    return false;
}

}  // namespace

RetType Quarn::setOperatingFreq(const Value& newFreq) {
    if (auto refusal = refuseWhenCustomCalibration("setOperatingFreq")) return *refusal;
    const Value oldFreq = freq;
    const bool hadTable = caliTableLoaded_;
    bool changed = false;
    try {
        RetType list = hostReplaces("getFrequencyList")
                           ? callHost("getFrequencyList")
                           : cali("getFrequencyList").getFrequencyList(false);
        if (!list.ok()) return list;
        if (!listed(list.data, newFreq)) {
            RetType refused(RetCode::ERROR_FREQ_RANGE,
                            "Freq: " + pysem::str(newFreq) +
                                " is invalid, available frequency range is " +
                                pysem::str(list.data));
            logger().error("{}", *refused.msg);
            return refused;
        }
        freq = newFreq;
        changed = true;
        RetType loaded = reloadCalibrationTable();
        if (!loaded.ok()) return restoreFrequency(oldFreq, hadTable, loaded);
        if (loadBeamTable) {
            loaded = hostReplaces("_loadBeamPatternTable")
                         ? callHost("_loadBeamPatternTable", {}, forceLoadArgument())
                         : loadBeamPatternTable(Value(true), Value(false));
            if (!loaded.ok()) return restoreFrequency(oldFreq, hadTable, loaded);
        }
        logger().info("[{}] Set Freq: {} {}", sn(), pysem::percentFormat("%f", newFreq),
                      enumName(loaded.code));
        return RetType();
    } catch (const tables::TableDbError& e) {
        log::logFailure(logger(), "Table exception");
        return changed ? restoreFrequency(oldFreq, hadTable, e.ret()) : e.ret();
    } catch (const std::exception&) {
        log::logFailure(logger(), "exception");
        RetType failed(RetCode::ERROR, "Exception");
        return changed ? restoreFrequency(oldFreq, hadTable, failed) : failed;
    }
}

// The tables follow the frequency back: the calibration table read for the refused frequency
// is read again for the old one (its TC steps sent again when the instrument wants them), and
// the beam manager takes the old frequency and its ranges. The first failure is the answer.
RetType Quarn::restoreFrequency(const Value& oldFreq, bool reloadCalibration, RetType failure) {
    freq = oldFreq;
    try {
        if (reloadCalibration) {
            RetType reloaded = reloadCalibrationTable();
            if (!reloaded.ok()) {
                logger().error("Reloading the calibration table of {} failed: {}",
                               pysem::str(oldFreq), reloaded.str());
            }
        }
        if (beamMgt_ && caliMgt_) {
            beamMgt_->updateFreq(freq, caliMgt_->getDR().data, caliMgt_->getCOMDR().data,
                                 caliMgt_->getELEDR().data);
        }
    } catch (const std::exception&) {
        log::logFailure(logger(), "exception");
    }
    return failure;
}

RetType Quarn::reloadCalibrationTable() {
    if (hostReplaces("_loadCalibrationTable")) {
        return callHost("_loadCalibrationTable", {}, forceLoadArgument());
    }
    return loadCalibrationTable(Value(true));
}

RetType Quarn::getOperatingFreq() { return RetType(RetCode::OK, std::nullopt, freq); }

RetType Quarn::selectTessel(const Value& kitName) {
    if (auto refusal = refuseWhenCustomCalibration("selectTessel")) return *refusal;
    if (!tesselMgt_) throw AttributeError("'NoneType' object has no attribute '_selectTessel'");
    RetType selected = tesselMgt_->selectTessel(kitName);
    if (!selected.ok()) return selected;
    // Kept whenever the kit manager accepts the kit, so the first beam-table load uses it.
    tesselName = Value(pysem::truthy(kitName) ? pysem::str(kitName) : std::string());
    if (!beamMgt_) return selected;
    beamMgt_->updateTessel(tesselName);
    if (isWebMode()) return selected;
    RetType loaded = beamMgt_->load(freq, tesselName);
    return loaded.ok() ? selected : loaded;
}

}  // namespace orv::drivers::quarn
