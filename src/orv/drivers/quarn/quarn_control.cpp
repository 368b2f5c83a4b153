#include <cmath>
#include <optional>
#include <string>
#include <variant>

#include "orv/base/errors.hpp"
#include "orv/base/py_ops.hpp"
#include "orv/base/pytext.hpp"
#include "orv/base/working_dirs.hpp"
#include "orv/drivers/quarn/quarn.hpp"
#include "orv/drivers/quarn/quarn_addressing.hpp"
#include "orv/drivers/quarn/quarn_com_choice.hpp"
#include "orv/service/failure_log.hpp"
#include "orv/tables/cali_manager.hpp"
#include "orv/tables/table_db.hpp"
#include "orv/tables/tessel_manager.hpp"

// User units to register steps. No formula takes part: per IC the calibration table names
// the COM steps whose gain range covers the IC's gains, and the records of the step that
// leaves the smallest remaining differences give every channel's element gain and phase step.
namespace orv::drivers::quarn {

namespace {

// Gain bounds start outside any gain an instrument takes.
constexpr std::int64_t kBoundStart = 99;
// Phases are snapped to the table's phase grid.
constexpr std::int64_t kPhaseSnapStep = 5;

Value countingFrom1(std::int64_t n) {
    ValueList numbers;
    for (std::int64_t i = 1; i <= n; ++i) numbers.emplace_back(i);
    return Value(std::move(numbers));
}

// The gain range one IC's COM step must cover.
struct GainBounds {
    Value smallest;
    Value largest;
};

// The record key of each channel of one IC, or none when a gain or phase is not a plain
// number (getComData then reports what is wrong with it).
std::optional<std::vector<tables::ComDataKey>> plainKeys(const Value& icGains,
                                                         const Value& icPhases,
                                                         std::int64_t channels) {
    std::vector<tables::ComDataKey> keys;
    keys.reserve(static_cast<std::size_t>(channels));
    for (std::int64_t k = 0; k < channels; ++k) {
        const Value& g = at(icGains, k);
        const Value& p = at(icPhases, k);
        if (!p.isInt()) return std::nullopt;
        std::int64_t tenths;
        if (g.isFloat()) {
            if (!std::isfinite(g.asFloat() * 10)) return std::nullopt;
            tenths = py::truncate(g.asFloat() * 10);
        } else if (pyops::isInt(g)) {
            tenths = pyops::intOf(g) * 10;
        } else {
            return std::nullopt;
        }
        keys.push_back(tables::ComDataKey{k + 1, tenths, p.asInt()});
    }
    return keys;
}

// One call's conversion: the kit offsets and mode are fixed, configurations come one by one.
class ControlWalk {
public:
    ControlWalk(Quarn& driver, std::string modeName, Value kitOffsets)
        : d_(driver),
          cali_(driver.cali("_getBoardsOffset")),
          mode_(std::move(modeName)),
          kit_(std::move(kitOffsets)),
          m_(driver.numChannelPerIc) {}

    // The device-step configuration of chain `c` (n ICs) for configuration j, or the failure.
    std::variant<Value, RetType> convert(std::int64_t c, std::int64_t n, std::size_t j,
                                         const Value& config) {
        // The typed views point into the table: it must stay while they are read.
        const auto held = cali_.hold();
        tracing_ = d_.logger().enabled(log::DEBUG);
        // The same keys the configuration must hold, looked up once; only the chain's phases
        // are copied, to be snapped (never in the caller's configuration).
        const Value& disables = at(item(config, "DISABLE"), c);
        Value phases = at(item(config, "PHASE"), c);
        const Value& gains = at(item(config, "GAIN"), c);
        Value dev = item(d_.devConfig, mode_);
        Value& devDisable = at(item(dev, "DISABLE"), c);
        Value& devGain = at(item(dev, "GAIN"), c);
        Value& devPhase = at(item(dev, "PHASE"), c);
        Value& devCom = at(item(dev, "COM_STEP"), c);
        const auto offsets = cali_.getBoardsOffset(countingFrom1(n), Value(mode_), Value(1));
        if (std::holds_alternative<RetType>(offsets)) {
            throw TypeError("'RetType' object is not subscriptable");
        }
        const Value& caliOffsets = std::get<Value>(offsets);
        const std::vector<const tables::ComDataLevel*> levels = typedLevels(n);
        ValueList candidates;
        std::vector<std::vector<const tables::ComDataLevel::Step*>> typedSteps;
        for (std::int64_t i = 0; i < n; ++i) {
            auto bounds = snapPhases(c, i, j, at(caliOffsets, i), at(phases, i), at(gains, i));
            if (auto* failed = std::get_if<RetType>(&bounds)) return *failed;
            const GainBounds& b = std::get<GainBounds>(bounds);
            if (!levels.empty()) {
                typedSteps.push_back(stepsCovering(*levels[i], b));
                if (typedSteps.back().empty()) return noStepFound();
                continue;
            }
            Value steps = cali_.searchComStepDR(Value(i + 1), Value(mode_), b.smallest, b.largest);
            if (!steps.isSequence() || steps.items().empty()) return noStepFound();
            candidates.push_back(std::move(steps));
        }
        std::optional<std::vector<std::vector<tables::StepRecords>>> found;
        if (!levels.empty()) found = typedRecords(typedSteps, gains, phases);
        Value records;
        if (!found) {
            if (!levels.empty()) candidates = namesOf(typedSteps);
            records = cali_.getComData(Value(mode_), Value(n), Value(1), countingFrom1(m_), gains,
                                       phases, Value(std::move(candidates)));
        }
        for (std::int64_t i = 0; i < n; ++i) {
            const auto icCandidates =
                found ? std::vector<tables::StepRecords>() : candidatesOf(at(records, i));
            const auto& usable = found ? (*found)[static_cast<std::size_t>(i)] : icCandidates;
            const std::optional<ComChoice> choice = bestCandidate(usable, m_);
            if (!choice) return fail("%s: Failed to find min COMdata in cali table");
            const Value& icDisables = at(disables, i);
            Value& icDevDisable = at(devDisable, i);
            Value& icDevGain = at(devGain, i);
            Value& icDevPhase = at(devPhase, i);
            for (std::int64_t k = 0; k < m_; ++k) {
                const Value& rec = *(*choice->records)[static_cast<std::size_t>(k)];
                logChannel(c, i, k, rec, gains, phases, choice->com);
                at(icDevDisable, k) = at(icDisables, k);
                at(icDevGain, k) = at(rec, 0);
                at(icDevPhase, k) = at(rec, 1);
            }
            at(devCom, i) = Value(choice->com);
        }
        return dev;
    }

private:
    // The typed views of boards 1..n, or none: the general lookups are taken while debug
    // lines are on (they print what those lookups see) and where a board has no view.
    std::vector<const tables::ComDataLevel*> typedLevels(std::int64_t n) {
        if (tracing_) return {};
        std::vector<const tables::ComDataLevel*> levels;
        for (std::int64_t board = 1; board <= n; ++board) {
            const tables::ComDataLevel* level = cali_.comDataLevel(board, mode_, 1);
            if (!level) return {};
            levels.push_back(level);
        }
        return levels;
    }

    // searchComStepDR on a typed view.
    static std::vector<const tables::ComDataLevel::Step*> stepsCovering(
        const tables::ComDataLevel& level, const GainBounds& b) {
        std::vector<const tables::ComDataLevel::Step*> covering;
        for (const tables::ComDataLevel::Step& step : level.steps()) {
            if (step.low <= tables::rangeBound(b.smallest, false) &&
                step.high >= tables::rangeBound(b.largest, true)) {
                covering.push_back(&step);
            }
        }
        return covering;
    }

    // getComData on typed views, or none when a gain or phase is not plain.
    std::optional<std::vector<std::vector<tables::StepRecords>>> typedRecords(
        const std::vector<std::vector<const tables::ComDataLevel::Step*>>& steps,
        const Value& gains, const Value& phases) {
        if (!gains.isList() || !phases.isList()) return std::nullopt;
        std::vector<std::vector<tables::ComDataKey>> keys;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const auto ic = static_cast<std::int64_t>(i);
            auto icKeys = plainKeys(at(gains, ic), at(phases, ic), m_);
            if (!icKeys) return std::nullopt;
            keys.push_back(std::move(*icKeys));
        }
        std::vector<std::vector<tables::StepRecords>> found;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            found.push_back(cali_.findComData(steps[i], keys[i]));
        }
        return found;
    }

    static ValueList namesOf(
        const std::vector<std::vector<const tables::ComDataLevel::Step*>>& steps) {
        ValueList perIc;
        for (const auto& icSteps : steps) {
            ValueList names;
            for (const auto* step : icSteps) names.push_back(*step->name);
            perIc.emplace_back(std::move(names));
        }
        return perIc;
    }

    // Snaps IC i's phases (offsets added) and answers the gain range its COM step must cover.
    std::variant<GainBounds, RetType> snapPhases(std::int64_t c, std::int64_t i, std::size_t j,
                                                 const Value& icOffsets, Value& icPhases,
                                                 const Value& icGains) {
        if (!icOffsets.isSequence()) {
            throw TypeError("object of type '" + icOffsets.typeName() + "' has no len()");
        }
        const auto given = static_cast<std::int64_t>(icOffsets.items().size());
        if (given != m_) {
            return fail("Channel count:" + std::to_string(given) +
                        " not match with calibration table:" + std::to_string(m_));
        }
        Value smallest(kBoundStart);
        Value largest(-kBoundStart);
        for (std::int64_t k = 0; k < m_; ++k) {
            Value& p = at(icPhases, k);
            const Value shifted = pyops::add(pyops::add(p, at(kit_, i * m_ + k)), at(icOffsets, k));
            p = phaseDegShift(shifted, kPhaseSnapStep, true);
            const Value& g = at(icGains, k);
            if (py::less(g, smallest)) smallest = g;
            if (py::less(largest, g)) largest = g;
        }
        if (tracing_) {
            d_.logger().debug("{}-cfg{}: {} {}/{}, finding COMSTEPDR range {{{} ~ {}}}",
                              trace_name::get(), j, mode_, c, i,
                              py::percentFormat("%.1f", smallest),
                              py::percentFormat("%.1f", largest));
        }
        return GainBounds{std::move(smallest), std::move(largest)};
    }

    RetType noStepFound() const {
        return fail("%s: Failed to find matched COMSTEPDR in cali table");
    }

    void logChannel(std::int64_t c, std::int64_t i, std::int64_t k, const Value& rec,
                    const Value& gains, const Value& phases, std::int64_t com) const {
        if (!tracing_) return;
        const Value& gain = at(at(gains, i), k);
        const Value& phase = at(at(phases, i), k);
        d_.logger().debug("[{}] idx:{}/{}/{}, gain/phase step: {}/{} from gain/phase/COM: {}/{}/{}",
                          mode_, c, i, k, py::percentFormat("%d", at(rec, 0)),
                          py::percentFormat("%d", at(rec, 1)), py::percentFormat("%.1f", gain),
                          py::percentFormat("%d", phase), com);
    }

    // `message` may hold one %s for the trace name.
    RetType fail(const std::string& message) const {
        const std::string text = message.find("%s") == std::string::npos
                                     ? message
                                     : py::percentFormat(message, Value(trace_name::get()));
        d_.logger().error("{}", text);
        return RetType(RetCode::ERROR_BF_BEAM, text);
    }

    Quarn& d_;
    tables::CalibrationTableManager& cali_;
    std::string mode_;
    Value kit_;
    std::int64_t m_;
    bool tracing_ = false;  // whether DEBUG lines are on, read once per configuration
};

}  // namespace

RetType Quarn::ownDeviceControl(const Value& mode, const Value& beamId,
                                const Value& refConfigList) {
    if (!hostReplaces("_setDeviceControl")) return setDeviceControl(mode, beamId, refConfigList);
    if (refConfigList.isNone()) return callHost("_setDeviceControl", {mode});
    return callHost("_setDeviceControl", {mode, beamId, refConfigList});
}

RetType Quarn::setDeviceControl(const Value& mode, const Value& beamId,
                                const Value& refConfigList) {
    if (auto refusal = refuseWhenCustomCalibration("_setDeviceControl")) return *refusal;
    trace_name::set("DevCtrl");
    try {
        const std::string modeName = pyops::memberName(mode);
        Value kit(ValueList(static_cast<std::size_t>(numBoard * numIcPerBoard * numChannelPerIc),
                            Value(std::int64_t{0})));
        if (checkState(DevInitState::ST_TESSEL_TABLE)) {
            if (!tesselMgt_) {
                throw AttributeError("'NoneType' object has no attribute 'getTesselInfo'");
            }
            const auto info = tesselMgt_->selectedTessel();
            if (const auto* selected = std::get_if<const Value*>(&info)) {
                kit = item(**selected, "OFFSET_" + modeName);
                logger().info("Update offset from Tessel table");
            } else {
                logger().warning("Skip Tessel table -> phiA mode");
            }
        }
        if (!pyops::isInt(beamId)) throw TypeError("beamID must be int, not " + beamId.typeName());
        const bool live = pyops::intOf(beamId) == 0;
        // Read in place: converting a configuration never writes the configurations.
        std::vector<const Value*> configs;
        if (refConfigList.isNone() && live) {
            configs.push_back(&item(uiConfig, modeName));
        } else if (refConfigList.isSequence()) {
            for (const Value& config : refConfigList.items()) configs.push_back(&config);
        } else {
            throw TypeError("'" + refConfigList.typeName() + "' object is not iterable");
        }
        if (chainIcMap.empty()) return RetType();
        if (configs.empty()) {
            RetType empty(RetCode::ERROR_BF_BEAM,
                          py::percentFormat("%s: config count is empty", Value(trace_name::get())));
            logger().error("{}", *empty.msg);
            return empty;
        }

        ControlWalk walk(*this, modeName, std::move(kit));
        RetType result;
        for (std::size_t chain = 0; chain < chainIcMap.size(); ++chain) {
            const auto c = static_cast<std::int64_t>(chain);
            ValueList devConfigList;
            for (std::size_t j = 0; j < configs.size(); ++j) {
                auto converted = walk.convert(c, chainIcMap[chain], j, *configs[j]);
                if (auto* failed = std::get_if<RetType>(&converted)) return *failed;
                devConfigList.push_back(std::get<Value>(std::move(converted)));
            }
            Value converted(std::move(devConfigList));
            result = setChainConfig(mode, Value(c), beamId, converted);
            // Stored before the answer is judged: the instrument may hold part of the chain.
            if (live) item(devConfig, modeName) = std::move(converted.items().front());
            if (!result.ok()) {
                logger().error("{}: chain_{} failed", trace_name::get(), c);
                return result;
            }
        }
        return result;
    } catch (const tables::TableDbError& e) {
        failure_log::logCurrent(logger().name(), {}, "Table exception");
        return e.ret();
    } catch (const std::exception&) {
        failure_log::logCurrent(logger().name(), {}, "exception");
        return RetType(RetCode::ERROR_BF_BEAM, "Unknown exception at " + trace_name::get());
    }
}

}  // namespace orv::drivers::quarn
