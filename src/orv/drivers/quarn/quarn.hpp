#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orv/drivers/quarn/quarn_addressing.hpp"
#include "orv/drivers/quarn/quarn_config.hpp"
#include "orv/drivers/quarn/quarn_kept_levels.hpp"
#include "orv/drivers/quarn/quarn_limits.hpp"
#include "orv/drivers/quarn/quarn_plain_chain.hpp"
#include "orv/pysem/value.hpp"
#include "orv/service/device.hpp"

namespace orv::tables {
class BeamPatternTableManager;
class CalibrationTableManager;
class TesselTableManager;
}  // namespace orv::tables

namespace orv::drivers::quarn {

// An IC mode, or the failed exchange of a driver that asks its instrument for the mode: every
// caller hands the failure back and sends nothing.
struct IcModeResult {
    Value mode;  // the _ICMode member when ok()
    std::optional<RetType> failure;
    bool ok() const { return !failure; }
};

// The phased-array beamformer: the base of every beamformer model and of the
// dual-polarisation modules. Models change its layout, band and defaults in their
// constructors; the operations below are shared. Public operations take `const Value&`
// arguments and answer RetType; the underscore ones of the Python API carry no underscore.
class Quarn : public Device {
public:
    explicit Quarn(DeviceArgs args);

    // Every answer of the module family is one line ending in CR LF; it echoes no command
    // and writes no prompt or status line.
    ReplyFraming replyFraming() const override { return ReplyFraming::lines(); }
    void initDevCmd() override;
    // Reads the firmware version once the command table exists; a failed query leaves the
    // base's 0.0.0, so every firmware gate treats the unit as the oldest.
    void onConstructed() override;
    RetType instanceInit(const Value& is_custom_calibration) override;
    // The fields a serialised facade carries (the managers are made again at initialisation).
    Dict extraState() const override;
    void restoreExtraState(const Dict& state) override;

    // ---- layout and identity ---------------------------------------------------------------
    // (boards, ICs per board, channels per IC); logs one line per call.
    Value getRFLayout() const;
    // "unknown" without sending on single-polarisation firmware older than the query.
    RetType queryHWVer() override;
    RetType queryMAC();
    RetType getBoardCount();
    // The channels of one board (inBoard) or of the whole device.
    RetType getChannelCount(const Value& inBoard);
    // The RF mode last accepted by setRFMode(); ERROR_BF_RFMODE before the first.
    virtual RetType getRFMode();
    // The _ICMode member named like `mode` (the current RF mode when None); STANDBY, logged,
    // for a mode no IC mode is named after.
    virtual IcModeResult getICRFMode(const Value& mode);

    // ---- operating frequency and antenna kit ---------------------------------------------------
    // Accepts only a frequency of the calibration manager's list (GHz), then reloads the
    // calibration table and (with loadBeamTable) the beam table. Any failure after the frequency
    // changed puts the old one back, with its calibration table and the beam manager's ranges.
    virtual RetType setOperatingFreq(const Value& freq);
    RetType getOperatingFreq();
    // Selects the kit; `_tessel_name` follows whenever the kit manager accepts it.
    RetType selectTessel(const Value& kitName);

    // ---- tables ------------------------------------------------------------------------------
    // Creates the calibration manager when there is none; with forceLoad reads the table of
    // the operating frequency, takes its TC steps and starts every user gain at the top of
    // its range. A remote table failure is thrown as tables::TableDbError.
    RetType loadCalibrationTable(const Value& forceLoad);
    // Always makes a new antenna-kit manager; with preLoad reads the kit files.
    RetType loadTesselTable(const Value& preLoad);
    // Sets every channel of one field branch to `data`.
    void fillConfigData(Value& config, const Value& data) const;
    // The dual-polarisation modules build their default kit here; the base has none.
    virtual RetType constructDefaultTessel();

    // ---- temperature compensation --------------------------------------------------------------
    // Appends a chain of default TC slots per control chain, each its own copy of `perIc`.
    void constructDefaultTC(const Value& perIc);
    // RetData 1 while the instrument compensates by itself, 0 while it takes our steps.
    RetType queryTCEnable();
    // The steps in use: read from the instrument while its compensation is on, else ours.
    RetType queryTCConfig();
    // Sends our steps chain by chain while the instrument's own compensation is off.
    RetType checkTCConfig();
    // One chain's TC line; OK without sending on dual-polarisation drivers.
    RetType setTCChainConfig(const Value& chainIdx);

    // ---- read-back and the instrument's own log ------------------------------------------------
    // The temperature sensor's ADC value of every IC, chain by chain, as the instrument sends
    // it; the power-detector readings of the same reply are only logged. A reply that is no
    // text or holds a value int() refuses raises.
    RetType getTemperatureADC();
    // Dumps the instrument's log over the link's raw channel into
    // "DevLog_<sn>_<YYYYmmdd-HHMMSS>.log" in `export_folder` (made when missing, one level),
    // appending. ERROR_EXPORT_LOG "exception" for any failure, a dump cut short included.
    RetType exportDevLog(const Value& export_folder);
    // ---- RF mode -----------------------------------------------------------------------------
    // "TDD <IC mode>[,<IC mode>,<slot mask>]"; the mode is remembered only when accepted.
    RetType setRFMode(const Value& mode, const Value& slots);
    // The slot mask of a slot list; only the slot-based dual-polarisation edition has one.
    virtual std::int64_t convertDictToList(const Value& slots);

    // ---- channel addressing (interface numbering -> chain, IC, channel) ---------------------
    // A phase in degrees snapped to multiples of `step` in 0..359 (only reduced without divide).
    Value phaseDegShift(const Value& deg, const Value& step, const Value& divide) const;
    // (chain, IC, channel) indices of a channel counted from 1 in a board (or the device: -1).
    Value convertChainICCh(const Value& channel, const Value& board) const;
    // (chain, IC) indices of the last IC of a board counted from 1.
    Value convertBoard(const Value& board) const;

    // ---- chain lines and raw channel settings -------------------------------------------------
    // Writes one chain for one IC mode: live (beamId 0) or into beam memory. Every reply is
    // judged; the first refused line answers ERROR_BF_BEAM.
    RetType setChainConfig(const Value& mode, const Value& chainIdx, const Value& beamId,
                           const Value& configList);
    // Stores a raw value for the current RF mode in both trees and sends the chain.
    RetType setDevConfig(const Value& board, const Value& channel, const Value& field,
                         const Value& value);
    // The raw setters, each through setDevConfig: a channel's switch (channel 0: all), phase
    // step or element gain step, an IC's common gain step.
    RetType switchChannel(const Value& channel, const Value& disable, const Value& board);
    RetType setChannelPhaseStep(const Value& channel, const Value& phaseStep, const Value& board);
    RetType setChannelGainStep(const Value& channel, const Value& gainStep, const Value& board);
    RetType setComGainStep(const Value& gainStep, const Value& board);
    // The stored switches (0 on, 1 off) of one chain, from `_dev_config`; nothing is sent.
    RetType getChannelSwitch(const Value& mode, const Value& polar, const Value& chain);

    // ---- user units to device steps ------------------------------------------------------------
    // Converts user-unit configurations (the mode's `_ui_config` branch when beamId is 0 and no
    // list is given) into register steps through the calibration table's COM-step search and
    // sends them chain by chain. Works on copies: `refConfigList` is never changed.
    virtual RetType setDeviceControl(const Value& mode, const Value& beamId,
                                     const Value& refConfigList);

    // ---- gain-range checks (no traffic, no tree changes) ----------------------------------------
    // Each answers OK or ERROR_BF_GAIN, logged: a common gain against its board's range and the
    // 0.5 dB grid, one IC's channel gains, a beam gain against the device's dynamic range.
    RetType checkCommonGain(const Value& mode, const Value& boardIdx, const Value& userComGain,
                            const Value& polar);
    // OK carries `gain` as RetData. Without a polarisation on a two-polarisation driver both
    // polarisations are checked, HORIZON first.
    RetType checkIcChannelGain(const Value& mode, const Value& boardIdx, const Value& gain,
                               const Value& userComGain, const Value& polar);
    RetType checkDR(const Value& mode, const Value& gain, const Value& polar);

    // ---- gain and phase setters in dB and degrees ----------------------------------------------
    // How many values a setting of every channel took from the front of the caller's lists; kept
    // up to date while it runs, so it also tells after a raised failure.
    struct ValuesTaken {
        std::size_t gains = 0;
        std::size_t phases = 0;
    };
    // Store gains and phases in `_ui_config` for one channel (or all: 0), or one IC's (or every
    // board's: 0) gains, check them and apply the mode through device control; a failed apply
    // resets what was written to the top of the dynamic range.
    RetType setChannelGainPhase(const Value& channel, const Value& gain_db, const Value& phase_deg,
                                const Value& polar, const Value& board, const Value& applySetting,
                                ValuesTaken* taken = nullptr);
    RetType setIcChannelGain(const Value& board, const Value& ch_gain, const Value& common_gain,
                             const Value& polar, const Value& applySetting);
    // The stored user gains (floats) and snapped phases of the current RF mode, one list per IC.
    RetType getBeamGainList(const Value& polar);
    RetType getBeamPhaseList(const Value& polar);

    // ---- beam steering, beam table and fast parallel mode -----------------------------------
    // Steers to (theta, phi) in degrees with one element gain in dB on every channel, through
    // the selected kit's phase matrix and device control.
    RetType setBeamAngle(const Value& gain_db, const Value& theta, const Value& phi,
                         const Value& polar, const Value& mode);
    // OK carries (gain_db, theta, phi) with phi normalised.
    RetType checkBeam(const Value& mode, const Value& gain_db, const Value& theta, const Value& phi,
                      const Value& polar);
    // One phase in degrees per element, [chain][IC][channel], neither reduced nor snapped.
    RetType convertAngleToPhaseMatrix(const Value& theta, const Value& phi);
    // The same phases flat, chain after chain, IC after IC, row after row (into `phases`),
    // or the failure; storePhaseMatrix shapes them as the matrix into `matrix`, in place when
    // it has the matrix's shape already.
    std::optional<RetType> steeredPhases(const Value& theta, const Value& phi,
                                         std::vector<double>& phases);
    void storePhaseMatrix(Value& matrix, const std::vector<double>& phases) const;
    // The phases the matrix holds per IC.
    std::int64_t phaseMatrixRowLength() const;
    // Loads the beam table of the frequency and kit; with syncToDev stores every beam in the
    // instrument's beam memory, group by group, then saves the file.
    RetType loadBeamPatternTable(const Value& forceLoad, const Value& syncToDev);
    RetType syncBeamPatternTable(const Value& mode, const Value& beamId, const Value& step);
    // Stored beams under external SPI control; firmware after 1.2.9 only.
    RetType setFastParallelMode(const Value& toEnable);
    RetType getFastParallelMode();

    // ---- fields --------------------------------------------------------------------------------
    const std::shared_ptr<tables::CalibrationTableManager>& caliMgt() const { return caliMgt_; }
    void setCaliMgt(std::shared_ptr<tables::CalibrationTableManager> m) { caliMgt_ = std::move(m); }
    // The calibration manager for `operation`; AttributeError naming it when there is none.
    tables::CalibrationTableManager& cali(const char* operation) const;
    const std::shared_ptr<tables::TesselTableManager>& tesselMgt() const { return tesselMgt_; }
    void setTesselMgt(std::shared_ptr<tables::TesselTableManager> m) { tesselMgt_ = std::move(m); }
    // The beam-table manager, made by the first beam-table load; none until then.
    const std::shared_ptr<tables::BeamPatternTableManager>& beamMgt() const { return beamMgt_; }
    void setBeamMgt(std::shared_ptr<tables::BeamPatternTableManager> m) { beamMgt_ = std::move(m); }

    Value supportDevTypes{Dict{}};  // QEXDevType member -> its value, in insertion order
    Value freq{kDefaultFreqGHz};
    Value tesselName{""};
    Value rfMode;  // None until an RF mode was accepted
    bool dfuSupport = true;
    std::int64_t numBoard = kDefaultBoards;
    std::int64_t numIcPerBoard = kDefaultIcsPerBoard;
    std::int64_t numChannelPerIc = kDefaultChannelsPerIc;
    std::int64_t numChannelPerRow = kDefaultChannelsPerRow;
    std::int64_t numPolarization = kSinglePolarization;
    std::int64_t beamStorageLimit = kBeamStorageLimit;
    std::int64_t beamSavingCount = kBeamSavingCount;
    std::vector<std::int64_t> icOrder;
    ChainIcMap chainIcMap;
    Value tcConfigDefault{ValueList{}};
    Value tcConfig{ValueList{}};
    Value devConfig{Dict{}};
    Value uiConfig{Dict{}};
    bool preLoadTable = false;
    bool loadBeamTable = true;
    KeptLevels keptLevels;  // device control's calibration levels between calls

    // Accepts the antenna kits of `type`; an entry already there keeps its place.
    void addSupportedType(QEXDevType type);

    // The link, the table managers and the fields a host may set (walkFields), read between two
    // operations only.
    void walkKept(KeptWalk& walk) const override;

protected:
    // The fields a host may set; a variant adds its own after its parent's.
    virtual void walkFields(KeptWalk& walk) const;
    // The RF mode as the driver object's own `getRFMode` answers it.
    RetType currentRFMode();
    // The IC mode as the driver object's own `_getICRFMode` answers it: asked without an
    // argument when `mode` is None, with it otherwise; a result it answers in place of a
    // member is the failure.
    IcModeResult icModeOf(const Value& mode);
    // The gain and beam checks as the driver object's own operations answer them, for the
    // driver's setters, its other checks and the beam-table manager alike. The IC gain check
    // is asked without a polarisation argument when `polar` is nullopt, as the manager asks it.
    RetType ownBeamCheck(const Value& mode, const Value& gain_db, const Value& theta,
                         const Value& phi, const Value& polar);
    // setBeamAngle's check: ownBeamCheck's (gain, theta, phi) into `beam`, read straight from
    // the check where the driver's own answers it.
    struct CheckedBeam {
        Value gain;
        Value theta;
        Value phi;
    };
    RetType ownBeamCheck(const Value& mode, const Value& gain_db, const Value& theta,
                         const Value& phi, const Value& polar, CheckedBeam& beam);
    // checkBeam without its answer's data: the normalised phi goes into `normalised`.
    RetType beamCheck(const Value& mode, const Value& gain_db, const Value& theta, const Value& phi,
                      const Value& polar, Value& normalised);
    RetType ownIcChannelGainCheck(const Value& mode, const Value& boardIdx, const Value& gain,
                                  const Value& userComGain, const std::optional<Value>& polar);
    RetType ownCommonGainCheck(const Value& mode, const Value& boardIdx, const Value& userComGain,
                               const Value& polar);
    RetType ownDRCheck(const Value& mode, const Value& gain, const Value& polar);

private:
    // What the table managers are handed as the driver's layout query: the driver object's
    // own, looked up at each call, so a subclass's replacement runs.
    Value layoutForManagers();

    // The current mode and the `_ui_config` branches a setter writes, one per polarisation.
    struct GainSetting {
        Value mode;    // the RF mode member getRFMode answers
        Value icMode;  // the _ICMode member of the same name
        Value polar;   // None on single-polarisation drivers
        std::vector<std::pair<std::string, Value*>> branches;  // "NONE" | "HORIZON", "VERTICAL"
        // The polarisation each branch's gains are checked under (None on single).
        Value checkPolar(const std::string& key) const;
    };
    std::variant<GainSetting, RetType> setChannelParam(const Value& polar);
    RetType refuseGain(const std::string& message) const;
    RetType checkELEDR(const Value& eleLimit, const Value& gain, const Value& comGain) const;
    RetType checkOnePolarisation(const Value& mode, const Value& boardIdx, const Value& gain,
                                 const Value& userComGain, const Value& polar);
    // The mode's DR upper bound for one branch key ("NONE" on single-polarisation drivers).
    Value rangeTop(const Value& icMode, const std::string& branchKey);
    RetType setAllIcGains(const GainSetting& setting, const Value& chGain, const Value& commonGain);
    RetType setOneIcGain(const GainSetting& setting, std::int64_t board, const Value& chGain,
                         const Value& commonGain);
    RetType beamAttr(const std::string& field, const Value& polar, bool phases);
    // The operating frequency's calibration table read again, by the driver object's own
    // `_loadCalibrationTable`.
    RetType reloadCalibrationTable();
    RetType restoreFrequency(const Value& oldFreq, bool reloadCalibration, RetType failure);
    tables::BeamPatternTableManager& makeBeamManager();
    Value channelBeamConfig(const Value& mode, const Value& channelConfig, Value config);
    RetType firmwareWithoutBeams() const;
    Layout layout() const;
    RetType sendChainLine(const std::string& line, const std::string& modeName, bool apply);
    // A chain line's reply: anything but an accepted 0 is logged and answered as ERROR_BF_BEAM.
    RetType judgeChainReply(RetType reply, std::string_view line, const std::string& modeName);
    // The live line of one chain from its plain steps, sent as setChainConfig sends it; the
    // steps are stored in `devConfig` whatever the answer.
    RetType sendPlainChain(const Value& mode, std::int64_t chain, const PlainChain& steps);
    RetType initialise(bool customCalibration);
    RetType loadTables();
    // Device control as the driver object defines it; the live settings pass the mode alone
    // (refConfigList None), a beam store its index and configurations too.
    RetType ownDeviceControl(const Value& mode, const Value& beamId, const Value& refConfigList);
    RetType applyCalibration();

    std::shared_ptr<tables::CalibrationTableManager> caliMgt_;
    std::shared_ptr<tables::TesselTableManager> tesselMgt_;
    std::shared_ptr<tables::BeamPatternTableManager> beamMgt_;
    // Whether the calibration manager holds a table read for `freq`, so a refused frequency
    // change knows to read the old one again.
    bool caliTableLoaded_ = false;
    // The beam manager's checks call back into this driver; they hold this token weakly, so a
    // manager that outlives its driver refuses instead of calling into freed memory.
    std::shared_ptr<Quarn*> selfToken_ = std::make_shared<Quarn*>(this);
};

}  // namespace orv::drivers::quarn
