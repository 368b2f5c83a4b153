/*
 * Loads the beam table through a manager object and pushes it to the instrument group by group.
 * loadBeamPatternTable creates the manager when there is none, refreshes its frequency and gain
 * ranges, reads the table file, and on request runs syncBeamPatternTable over every RF mode and
 * beam id before saving the file. Each sync turns its beams into full configurations, either from
 * a steering angle or from per-channel settings, and hands them to device control in one call.
 * beamMgt_ is the state they share, so it has to exist before a sync.
 */
#include <string>

#include "orv/base/enums.hpp"
#include "orv/base/version.hpp"
#include "orv/base/working_dirs.hpp"
#include "orv/drivers/quarn/quarn.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/beam_args.hpp"
#include "orv/tables/beam_manager.hpp"
#include "orv/tables/cali_manager.hpp"

// The beam table of the current frequency and kit, and its synchronisation into the
// instrument's beam memory: every beam becomes a whole user-unit configuration of its RF mode,
// and device control stores each group of consecutive beams under one storage index.
namespace orv::drivers::quarn {

namespace {

// Runs call on the driver behind the token, or throws once the driver is gone, since the manager
// holding these callbacks is shared and may live longer. The lock keeps the pointer cell alive,
// not the driver itself, so it does not extend the driver's lifetime.
template <class F>
auto whileAlive(const std::weak_ptr<Quarn*>& token, F&& call) {
    const std::shared_ptr<Quarn*> alive = token.lock();
    if (!alive) throw RuntimeError("the beamformer driver of this beam table is gone");
    return call(**alive);
}

}  // namespace

RetType Quarn::firmwareWithoutBeams() const {
    return RetType(RetCode::ERROR_FW_NOT_SUPPORT,
                   "This FW not support FPGA & beam table functions, please upgrade FW to "
                   "v1.2.10 or later");
}

tables::BeamPatternTableManager& Quarn::makeBeamManager() {
    const std::weak_ptr<Quarn*> token = selfToken_;
    tables::BeamChecks checks{
        [token](const Value& mode, const Value& gain, const Value& theta, const Value& phi,
                const Value& polar) {
            return whileAlive(
                token, [&](Quarn& d) { return d.ownBeamCheck(mode, gain, theta, phi, polar); });
        },
        [token](const Value& mode, const Value& boardIdx, const Value& gains, const Value& common) {
            return whileAlive(token, [&](Quarn& d) {
                // The manager's gain check takes no polarisation.
                return d.ownIcChannelGainCheck(mode, boardIdx, gains, common, std::nullopt);
            });
        }};
    beamMgt_ = std::make_shared<tables::BeamPatternTableManager>(
        Value(sn()), Value(devtype()), Value(beamStorageLimit),
        [this] { return layoutForManagers(); }, std::move(checks), isWebMode());
    return *beamMgt_;
}

// Brings the table up to date, then optionally the instrument. The first load is forced whatever
// forceLoad says, because a new manager has nothing read from file yet. Without syncToDev the work
// ends after the load.
RetType Quarn::loadBeamPatternTable(const Value& forceLoad, const Value& syncToDev) {
    if (auto refusal = refuseWhenCustomCalibration("_loadBeamPatternTable")) return *refusal;
    RetType ret;
    // Firmware up to this version only gets a warning: the untouched default result goes back, so
    // callers carry on without a beam table.
    if (fwVer() <= VER(kNoBeamMemoryUpTo)) {
        logger().warning("{}", *firmwareWithoutBeams().msg);
        return ret;
    }
    bool force = pysem::truthy(forceLoad);
    if (!beamMgt_) {
        logger().debug("Null beam table, first loading");
        makeBeamManager();
        force = true;
    }
    // The manager gets the current frequency and its ranges before the load and the sync, so both
    // work with the values of this frequency rather than those of an earlier call.
    tables::CalibrationTableManager& ranges = cali("getDR");
    beamMgt_->updateFreq(freq, ranges.getDR().data, ranges.getCOMDR().data, ranges.getELEDR().data);
    // Web mode neither reads the table file here nor writes it at the end; the table then lives in
    // the manager alone.
    if (force && !isWebMode()) {
        ret = beamMgt_->load(freq, tesselName);
        if (!ret.ok()) return ret;
    }
    if (!pysem::truthy(syncToDev)) return ret;
    for (const auto& [name, value] : EnumTraits<RFMode>::type().members) {
        const Value mode(static_cast<RFMode>(value));
        // Ids count from 1 and advance by a whole group: with a limit of 64 and groups of 4 the
        // calls start at 1, 5, 9 and so on up to 61, sixteen for each mode.
        for (std::int64_t id = 1; id <= beamStorageLimit; id += beamSavingCount) {
            ret = syncBeamPatternTable(mode, Value(id), Value(beamSavingCount));
            // The first failing group ends the whole synchronisation, later modes included, and
            // the table file is not written. Groups stored before it are not taken back.
            if (!ret.ok()) {
                logger().error("Sync beam table failed at beamId:{}, discard non-saving file", id);
                return ret;
            }
        }
    }
    return isWebMode() ? ret : beamMgt_->saveToBeamTableFile();
}

// Builds one configuration for each id from beamId to beamId + step - 1 and stores them together.
// Nothing is sent until the whole group has been built, so a bad beam in the middle leaves the
// instrument's memory for this group as it was.
RetType Quarn::syncBeamPatternTable(const Value& mode, const Value& beamId, const Value& step) {
    trace_name::set("SyncBeamTable");
    if (!pyops::isInt(beamId) || !pyops::isInt(step)) {
        throw TypeError("beamId and step must be integers");
    }
    const std::int64_t first = pyops::intOf(beamId);
    const std::int64_t count = pyops::intOf(step);
    const std::string modeName = pyops::memberName(mode);
    logger().debug("{} with {} beamID: {:02d}-{:02d}", trace_name::get(), modeName, first,
                   first + count - 1);
    const IcModeResult ic = icModeOf(mode);
    if (!ic.ok()) return *ic.failure;
    const Value& icMode = ic.mode;
    // Needs the manager that loadBeamPatternTable creates; without it the call fails as the
    // attribute access on None would in Python.
    if (!beamMgt_) throw AttributeError("'NoneType' object has no attribute 'getBeamPattern'");
    ValueList group;
    for (std::int64_t id = first; id < first + count; ++id) {
        logger().info("BeamID: {}", id);
        RetType found = beamMgt_->getBeamPattern(mode, Value(id));
        // A beam the manager cannot give ends the group: nothing of it is sent.
        if (!found.ok()) return found;
        const Value& fullbeam = found.data;
        // Starting from the user's configuration of the mode fills in what a beam does not define:
        // a steered beam replaces PHASE and GAIN only, so its channel switches are the user's.
        Value config = item(uiConfig, modeName);
        const Value type =
            tables::beam_args::memberOf(EnumTraits<BeamType>::type(), item(fullbeam, "beam_type"));
        if (!type.isEnum<BeamType>()) {
            throw ValueError(pysem::repr(item(fullbeam, "beam_type")) + " is not a valid BeamType");
        }
        // A steered beam gives one direction and one gain: the angles become a phase for each
        // channel, and the same db goes to all channels.
        if (type == Value(BeamType::BEAM)) {
            const Value& beam = item(fullbeam, "beam_config");
            RetType matrix = convertAngleToPhaseMatrix(item(beam, "theta"), item(beam, "phi"));
            if (!matrix.ok()) return matrix;
            item(config, "PHASE") = matrix.data;
            fillChannels(item(config, "GAIN"), chainIcMap, numChannelPerIc, item(beam, "db"));
        } else {
            config = channelBeamConfig(mode, item(fullbeam, "channel_config"), std::move(config));
        }
        group.push_back(std::move(config));
    }
    // Reached only with a step below 1, since each pass of the loop adds a configuration, returns
    // or throws.
    if (group.empty()) {
        RetType empty(RetCode::ERROR_BF_BEAM_FILE,
                      pysem::percentFormat("%s: config count is empty", Value(trace_name::get())));
        logger().error("{}", *empty.msg);
        return empty;
    }
    RetType stored = ownDeviceControl(icMode, beamId, Value(std::move(group)));
    if (stored.ok()) logger().info("{}: {}", trace_name::get(), enumName(stored.code));
    return stored;
}

// A channel beam into one configuration: per channel its switch, its gain plus the board's
// common gain (none counting as 0) and its phase as stored.
Value Quarn::channelBeamConfig(const Value& mode, const Value& channelConfig, Value config) {
    const std::string where = "beam config['" + pyops::memberName(mode) + "']['GAIN'/'PHASE']";
    for (std::int64_t b = 0; b < numBoard; ++b) {
        const Value& board = item(channelConfig, "board_" + std::to_string(b + 1));
        const Value& common = item(board, "common_db");
        const Value comDb = common.isNone() ? Value(std::int64_t{0}) : common;
        for (std::int64_t j = 0; j < numChannelPerIc; ++j) {
            // The table names boards and channels from 1, while the configuration tree is indexed
            // from 0 by chain, IC and channel, hence the + 1 here and the converted indices below.
            const Value address = convertChainICCh(Value(j + 1), Value(b + 1));
            const std::int64_t c = at(address, 0).asInt();
            const std::int64_t i = at(address, 1).asInt();
            const std::int64_t k = at(address, 2).asInt();
            const Value& ch = item(board, "channel_" + std::to_string(j + 1));
            // The common gain is folded into each channel: a db of 12.5 with a common_db of 1.5 is
            // stored as 14.
            const Value gain = pyops::add(item(ch, "db"), comDb);
            // The switch value goes into DISABLE as it stands, without inversion.
            at(at(at(item(config, "DISABLE"), c), i), k) = item(ch, "sw");
            at(at(at(item(config, "GAIN"), c), i), k) = gain;
            at(at(at(item(config, "PHASE"), c), i), k) = item(ch, "deg");
            logger().debug("Store Channel GainPhase into {}[{}][{}][{}] = {}/{}", where, c, i, k,
                           pysem::percentFormat("%f", gain),
                           pysem::percentFormat("%d", item(ch, "deg")));
        }
    }
    return config;
}

}  // namespace orv::drivers::quarn
