#include <fmt/compile.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "orv/base/thread_spare.hpp"
#include "orv/base/working_dirs.hpp"
#include "orv/drivers/quarn/quarn.hpp"
#include "orv/drivers/quarn/quarn_addressing.hpp"
#include "orv/drivers/quarn/quarn_com_choice.hpp"
#include "orv/drivers/quarn/quarn_plain_chain.hpp"
#include "orv/drivers/quarn/quarn_protocol.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/cali_manager.hpp"
#include "orv/tables/table_db.hpp"
#include "orv/tables/tessel_manager.hpp"

// User units to register steps. No formula takes part: per IC the calibration table names
// the COM steps whose gain range covers the IC's gains, and the records of the step that
// leaves the smallest remaining differences give every channel's element gain and phase step.
namespace orv::drivers::quarn {

namespace {

// Phases are snapped to the table's phase grid.
constexpr std::int64_t kPhaseSnapStep = 5;

// "OFFSET_<mode>", the kit's field of a mode's offsets, which every steering call reads:
// written into text the thread keeps, so that no call makes a string of its own.
const std::string& offsetsField(const std::string& modeName) {
    static constexpr std::string_view kPrefix = "OFFSET_";
    thread_local std::string field(kPrefix);
    field.resize(kPrefix.size());
    field += modeName;
    return field;
}

Value countingFrom1(std::int64_t n) {
    ValueList numbers;
    numbers.reserve(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    for (std::int64_t i = 1; i <= n; ++i) numbers.emplace_back(i);
    return Value(std::move(numbers));
}

// The gain range one IC's COM step must cover.
struct GainBounds {
    Value smallest;
    Value largest;
};

// What one conversion works in, kept between calls on a thread so that steering many times a
// second allocates next to nothing. A call made while they are taken (from a log handler,
// say) works in its own.
struct ControlBuffers {
    Value dev;                          // the device steps being written
    std::vector<std::int64_t> snapped;  // snapped phase per IC and channel
    std::vector<std::vector<const tables::ComDataLevel::Step*>> steps;  // covering, per IC
    std::vector<tables::StepCandidates> candidates;                     // per IC
    std::vector<tables::ComDataKey> keys;                               // IC after IC
    std::vector<LevelChoice> choices;                                   // per IC, plain route
    std::vector<const tables::ComRecord* const*> rows;  // per key, plain route: by step
    std::vector<const tables::ComDataLevel*> levels;    // of the chain's boards, or none
    PlainChain plain;                                   // the plain route's numbers and steps
    Value boards;                                       // board numbers 1..n of the last call
    std::string line;                                   // a DEBUG line being written
};

using HeldBuffers = ThreadSpare<ControlBuffers>;

// One call's conversion: the kit offsets and mode are fixed, configurations come one by one.
class ControlWalk {
public:
    ControlWalk(Quarn& driver, const std::string& modeName, const Value& kitOffsets,
                ControlBuffers& b)
        : d_(driver),
          cali_(driver.cali("_getBoardsOffset")),
          mode_(modeName),
          kit_(kitOffsets),
          m_(driver.numChannelPerIc),
          b_(b) {}

    // The device-step configuration of chain `c` (n ICs) for configuration j, written into
    // the buffers' `dev`, or the failure.
    std::optional<RetType> convert(std::int64_t c, std::int64_t n, std::size_t j,
                                   const Value& config) {
        // The typed views point into the table: it must stay while they are read.
        const auto held = cali_.hold();
        tracing_ = d_.logger().enabled(log::DEBUG);
        // The same keys the configuration must hold, looked up once; the chain's phases are
        // snapped into the buffers (never in the caller's configuration).
        const Value& disables = at(item(config, ChField::DISABLE), c);
        const Value& phases = at(item(config, ChField::PHASE), c);
        const Value& gains = at(item(config, ChField::GAIN), c);
        // In place: the buffer has the shape already, and the chain is rewritten below.
        copyAroundChain(b_.dev, item(d_.devConfig, mode_), RewrittenChain{c, n, m_});
        Value& devDisable = at(item(b_.dev, ChField::DISABLE), c);
        Value& devGain = at(item(b_.dev, ChField::GAIN), c);
        Value& devPhase = at(item(b_.dev, ChField::PHASE), c);
        Value& devCom = at(item(b_.dev, ChField::COM_STEP), c);
        const Value& caliOffsets = caliOffsetsOf(n);
        const std::vector<const tables::ComDataLevel*>& levels = typedLevels(n);
        const auto ics = static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
        b_.snapped.assign(ics * static_cast<std::size_t>(std::max<std::int64_t>(m_, 0)), 0);
        b_.steps.resize(ics);
        ValueList candidates;
        for (std::int64_t i = 0; i < n; ++i) {
            auto bounds = snapPhases(c, i, j, at(caliOffsets, i), at(phases, i), at(gains, i));
            if (auto* failed = std::get_if<RetType>(&bounds)) return *failed;
            const GainBounds& b = std::get<GainBounds>(bounds);
            if (!levels.empty()) {
                auto& covering = b_.steps[static_cast<std::size_t>(i)];
                stepsCovering(*levels[i], b, covering);
                if (tracing_) cali_.traceCovering(covering);
                if (covering.empty()) return noStepFound();
                continue;
            }
            Value steps = cali_.searchComStepDR(Value(i + 1), Value(mode_), b.smallest, b.largest);
            if (!steps.isSequence() || steps.items().empty()) return noStepFound();
            candidates.push_back(std::move(steps));
        }
        b_.candidates.resize(ics);
        const bool typed = !levels.empty() && typedRecords(n, gains, phases);
        Value records;  // the general lookups' answer, per IC
        if (!typed) {
            if (!levels.empty()) candidates = namesOf(n);
            records = cali_.getComData(Value(mode_), Value(n), Value(1), countingFrom1(m_), gains,
                                       snappedPhases(n, phases), Value(std::move(candidates)));
        }
        for (std::int64_t i = 0; i < n; ++i) {
            tables::StepCandidates& icCandidates = b_.candidates[static_cast<std::size_t>(i)];
            if (!typed) candidatesOf(at(records, i), icCandidates);
            const std::optional<ComChoice> choice = bestCandidate(icCandidates, m_);
            if (!choice) return noMinimum();
            const Value& icDisables = at(disables, i);
            Value& icDevDisable = at(devDisable, i);
            Value& icDevGain = at(devGain, i);
            Value& icDevPhase = at(devPhase, i);
            for (std::int64_t k = 0; k < m_; ++k) {
                const Value& rec = *choice->records[static_cast<std::size_t>(k)].value;
                logChannel(c, i, k, rec, gains, choice->com);
                at(icDevDisable, k) = at(icDisables, k);
                at(icDevGain, k) = at(rec, 0);
                at(icDevPhase, k) = at(rec, 1);
            }
            at(devCom, i) = Value(choice->com);
        }
        return std::nullopt;
    }

    // The plain route of chain c (see PlainChain) for the live configuration, taken with
    // DEBUG off only: false when it declines, before it did anything the general route would
    // do again; else `failure` holds the chain's failure, or none with the steps chosen in
    // the buffers' `plain`.
    bool convertPlain(std::int64_t c, std::int64_t n, const Value& config,
                      std::optional<RetType>& failure) {
        const auto held = cali_.hold();
        tracing_ = false;
        PlainChain& plain = b_.plain;
        if (!readPlainChain(config, c, n, m_, plain) || !ordersEveryIc(d_.icOrder, n)) {
            return false;
        }
        const Value* steps =
            d_.devConfig.isDict() ? d_.devConfig.asDict().findText(mode_) : nullptr;
        if (!steps || !holdsChain(*steps, RewrittenChain{c, n, m_})) return false;
        const std::vector<const tables::ComDataLevel*>& levels = typedLevels(n);
        if (levels.empty()) return false;
        if (!snapPlainPhases(plain, kit_, caliOffsetsOf(n), kPhaseSnapStep)) return false;
        failure = choosePlainSteps(c, n, config, levels);
        return true;
    }

private:
    std::int64_t& snapped(std::int64_t i, std::int64_t k) {
        return b_.snapped[static_cast<std::size_t>(i * m_ + k)];
    }

    // The typed views of boards 1..n, or none where a board has no view (the general
    // lookups are taken then). Copied out of the driver's kept ones: a call made from a log
    // handler during this one may keep others.
    const std::vector<const tables::ComDataLevel*>& typedLevels(std::int64_t n) {
        const auto kept = d_.keptLevels.of(cali_, mode_, n);
        b_.levels.assign(kept.begin(), kept.end());
        return b_.levels;
    }

    // The calibration offsets of boards 1..n; valid while the walk holds the table.
    const Value& caliOffsetsOf(std::int64_t n) {
        const std::size_t boards = static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
        if (!b_.boards.isList() || b_.boards.items().size() != boards) b_.boards = countingFrom1(n);
        const auto offsets = cali_.boardsOffsetView(b_.boards, Value(mode_), Value(1));
        if (std::holds_alternative<RetType>(offsets)) {
            throw TypeError("'RetType' object is not subscriptable");
        }
        return *std::get<const Value*>(offsets);
    }

    // searchComStepDR on a typed view, into `covering`.
    static void stepsCovering(const tables::ComDataLevel& level, const GainBounds& b,
                              std::vector<const tables::ComDataLevel::Step*>& covering) {
        covering.clear();
        if (level.steps().empty()) return;  // where searchComStepDR reads no bound either
        stepsCovering(level, tables::rangeBound(b.smallest, false),
                      tables::rangeBound(b.largest, true), covering);
    }
    static void stepsCovering(const tables::ComDataLevel& level, double low, double high,
                              std::vector<const tables::ComDataLevel::Step*>& covering) {
        covering.clear();
        for (const tables::ComDataLevel::Step& step : level.steps()) {
            if (step.low <= low && step.high >= high) covering.push_back(&step);
        }
    }

    // getComData on typed views, into the buffers' candidates; false when a gain is not plain.
    bool typedRecords(std::int64_t n, const Value& gains, const Value& phases) {
        if (!gains.isList() || !phases.isList()) return false;
        b_.keys.clear();  // every IC's, so that no lookup starts before all gains are plain
        for (std::int64_t i = 0; i < n; ++i) {
            const Value& icGains = at(gains, i);
            for (std::int64_t k = 0; k < m_; ++k) {
                const auto tenths = gainTenths(at(icGains, k));
                if (!tenths) return false;
                b_.keys.push_back(tables::ComDataKey{k + 1, *tenths, snapped(i, k)});
            }
        }
        lookUpRecords(n, gains, phases);
        return true;
    }

    // getComData on typed views for the buffers' keys, into the buffers' candidates.
    void lookUpRecords(std::int64_t n, const Value& gains, const Value& phases) {
        const std::span<const tables::ComDataKey> keys(b_.keys);
        for (std::int64_t i = 0; i < n; ++i) {
            const auto ic = static_cast<std::size_t>(i);
            if (tracing_) traceKey(i, at(gains, i), at(phases, i));
            cali_.findComData(
                b_.steps[ic],
                keys.subspan(ic * static_cast<std::size_t>(m_), static_cast<std::size_t>(m_)),
                b_.candidates[ic]);
            if (tracing_) cali_.traceComDataFound(i, b_.candidates[ic]);
        }
    }

    // The plain route's choice for chain c, after its phases were snapped: the same lookups
    // and failures as the general route's, in the same order.
    std::optional<RetType> choosePlainSteps(
        std::int64_t c, std::int64_t n, const Value& config,
        const std::vector<const tables::ComDataLevel*>& levels) {
        PlainChain& plain = b_.plain;
        const auto ics = static_cast<std::size_t>(n);
        const auto m = static_cast<std::size_t>(m_);
        b_.steps.resize(ics);
        b_.keys.clear();
        for (std::int64_t i = 0; i < n; ++i) {
            const PlainGainRange range = plainGainRange(plain, i);
            auto& covering = b_.steps[static_cast<std::size_t>(i)];
            stepsCovering(*levels[static_cast<std::size_t>(i)], range.low, range.high, covering);
            if (covering.empty()) return noStepFound();
            for (std::int64_t k = 0; k < m_; ++k) {
                const std::size_t e = plain.at(i, k);
                b_.keys.push_back(
                    tables::ComDataKey{k + 1, plain.gainTenthsAt(e), plain.snapped[e]});
            }
        }
        plain.gainSteps.start(ics * m);
        plain.phaseSteps.start(ics * m);
        plain.coms.resize(ics);
        // Chosen on the levels directly unless one IC's candidates would log or refuse
        // something: nothing was written or logged until then.
        b_.choices.resize(ics);
        b_.rows.resize(ics * m);
        const std::span<const tables::ComDataKey> keys(b_.keys);
        const std::span<const tables::ComRecord* const*> rows(b_.rows);
        for (std::size_t i = 0; i < ics; ++i) {
            b_.choices[i] = chooseOnLevel(*levels[i], b_.steps[i], keys.subspan(i * m, m),
                                          rows.subspan(i * m, m));
            if (b_.choices[i].kind == LevelChoice::Kind::Declined) {
                return choosePlainCandidates(c, n, config);
            }
        }
        for (std::size_t i = 0; i < ics; ++i) {
            const LevelChoice& choice = b_.choices[i];
            if (choice.kind != LevelChoice::Kind::Chosen) return noMinimum();
            for (std::size_t k = 0; k < m; ++k) {
                // A plain record, as every one the level chose by: four values or more.
                const ValueList& rec = rows[i * m + k][choice.step]->value->items();
                plain.gainSteps.keep(i * m + k, rec[0]);
                plain.phaseSteps.keep(i * m + k, rec[1]);
            }
            plain.coms[i] = choice.com;
        }
        return std::nullopt;
    }

    // choosePlainSteps through the candidates of every IC, for the buffers' covering steps
    // and keys.
    std::optional<RetType> choosePlainCandidates(std::int64_t c, std::int64_t n,
                                                 const Value& config) {
        PlainChain& plain = b_.plain;
        b_.candidates.resize(static_cast<std::size_t>(n));
        lookUpRecords(n, at(item(config, ChField::GAIN), c), at(item(config, ChField::PHASE), c));
        for (std::int64_t i = 0; i < n; ++i) {
            const std::optional<ComChoice> choice =
                bestCandidate(b_.candidates[static_cast<std::size_t>(i)], m_);
            if (!choice) return noMinimum();
            for (std::int64_t k = 0; k < m_; ++k) {
                const Value& rec = *choice->records[static_cast<std::size_t>(k)].value;
                plain.gainSteps.keep(plain.at(i, k), at(rec, 0));
                plain.phaseSteps.keep(plain.at(i, k), at(rec, 1));
            }
            plain.coms[static_cast<std::size_t>(i)] = choice->com;
        }
        return std::nullopt;
    }

    void traceKey(std::int64_t i, const Value& icGains, const Value& icPhases) {
        const auto ic = static_cast<std::size_t>(i);
        const std::span<const std::int64_t> snappedOfIc(
            b_.snapped.data() + ic * static_cast<std::size_t>(m_), static_cast<std::size_t>(m_));
        cali_.traceComDataKey({mode_, i, m_, icGains, snappedOfIc, icPhases, b_.steps[ic]});
    }

    // The chain's phases with the snapped ones in place, for the general lookups.
    Value snappedPhases(std::int64_t n, const Value& phases) {
        Value out = phases;
        for (std::int64_t i = 0; i < n; ++i) {
            Value& icPhases = at(out, i);
            for (std::int64_t k = 0; k < m_; ++k) at(icPhases, k) = Value(snapped(i, k));
        }
        return out;
    }

    ValueList namesOf(std::int64_t n) const {
        ValueList perIc;
        for (std::int64_t i = 0; i < n; ++i) {
            ValueList names;
            for (const auto* step : b_.steps[static_cast<std::size_t>(i)]) {
                names.push_back(*step->name);
            }
            perIc.emplace_back(std::move(names));
        }
        return perIc;
    }

    // Snaps IC i's phases (offsets added) and answers the gain range its COM step must cover.
    std::variant<GainBounds, RetType> snapPhases(std::int64_t c, std::int64_t i, std::size_t j,
                                                 const Value& icOffsets, const Value& icPhases,
                                                 const Value& icGains) {
        if (!icOffsets.isSequence()) {
            throw TypeError("object of type '" + icOffsets.typeName() + "' has no len()");
        }
        const auto given = static_cast<std::int64_t>(icOffsets.items().size());
        if (given != m_) {
            return fail("Channel count:" + std::to_string(given) +
                        " not match with calibration table:" + std::to_string(m_));
        }
        Value smallest(kGainBoundStart);
        Value largest(-kGainBoundStart);
        for (std::int64_t k = 0; k < m_; ++k) {
            const Value& phase = at(icPhases, k);
            const Value& kit = at(kit_, i * m_ + k);
            snapped(i, k) = snappedPhase(phase, kit, at(icOffsets, k));
            const Value& g = at(icGains, k);
            if (pysem::less(g, smallest)) smallest = g;
            if (pysem::less(largest, g)) largest = g;
        }
        if (tracing_) {
            std::string& line = b_.line;
            line.clear();
            fmt::format_to(std::back_inserter(line),
                           FMT_COMPILE("{}-cfg{}: {} {}/{}, finding COMSTEPDR range {{"),
                           trace_name::get(), j, mode_, c, i);
            pysem::appendPercentFormat(line, "%.1f", smallest);
            line += " ~ ";
            pysem::appendPercentFormat(line, "%.1f", largest);
            line += '}';
            d_.logger().write(log::DEBUG, line);
        }
        return GainBounds{std::move(smallest), std::move(largest)};
    }

    // phase + kit offset + calibration offset, snapped to the table's phase grid: in doubles
    // where the host's sum is the same number, else with the host's own addition.
    static std::int64_t snappedPhase(const Value& phase, const Value& kit, const Value& offset) {
        const auto p = plainNumber(phase);
        const auto k = plainNumber(kit);
        const auto o = plainNumber(offset);
        if (p && k && o) return quarn::snappedPhase(*p + *k + *o, kPhaseSnapStep);
        const Value shifted = pyops::add(pyops::add(phase, kit), offset);
        return phaseDegShift(shifted, kPhaseSnapStep, true).asInt();
    }

    RetType noStepFound() const {
        return fail("%s: Failed to find matched COMSTEPDR in cali table");
    }
    RetType noMinimum() const { return fail("%s: Failed to find min COMdata in cali table"); }

    void logChannel(std::int64_t c, std::int64_t i, std::int64_t k, const Value& rec,
                    const Value& gains, std::int64_t com) {
        if (!tracing_) return;
        const Value& gain = at(at(gains, i), k);
        // Sixteen of these a call, written into one buffer kept between calls.
        std::string& line = b_.line;
        line.clear();
        fmt::format_to(std::back_inserter(line),
                       FMT_COMPILE("[{}] idx:{}/{}/{}, gain/phase step: "), mode_, c, i, k);
        pysem::appendPercentFormat(line, "%d", at(rec, 0));
        line += '/';
        pysem::appendPercentFormat(line, "%d", at(rec, 1));
        line += " from gain/phase/COM: ";
        pysem::appendPercentFormat(line, "%.1f", gain);
        line += '/';
        pysem::appendInt(line, snapped(i, k));
        line += '/';
        pysem::appendInt(line, com);
        d_.logger().write(log::DEBUG, line);
    }

    // `message` may hold one %s for the trace name.
    RetType fail(const std::string& message) const {
        const std::string text = message.find("%s") == std::string::npos
                                     ? message
                                     : pysem::percentFormat(message, Value(trace_name::get()));
        d_.logger().error("{}", text);
        return RetType(RetCode::ERROR_BF_BEAM, text);
    }

    Quarn& d_;
    tables::CalibrationTableManager& cali_;
    const std::string& mode_;  // the caller's, which outlives the walk
    const Value& kit_;
    std::int64_t m_;
    ControlBuffers& b_;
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
        const std::string& modeName = pyops::memberName(mode);  // the enumeration's own
        const Value* kit = nullptr;
        if (checkState(DevInitState::ST_TESSEL_TABLE)) {
            if (!tesselMgt_) {
                throw AttributeError("'NoneType' object has no attribute 'getTesselInfo'");
            }
            const auto info = tesselMgt_->selectedTessel();
            if (const auto* selected = std::get_if<const Value*>(&info)) {
                static const KeyHint offsetsHint;  // of OFFSET_TX or OFFSET_RX in a kit
                kit = &item(**selected, offsetsField(modeName), offsetsHint);
                logger().info("Update offset from Tessel table");
            } else {
                logger().warning("Skip Tessel table -> phiA mode");
            }
        }
        const Value noKit =
            kit ? Value()
                : Value(ValueList(
                      static_cast<std::size_t>(numBoard * numIcPerBoard * numChannelPerIc),
                      Value(std::int64_t{0})));
        if (!pyops::isInt(beamId)) throw TypeError("beamID must be int, not " + beamId.typeName());
        const bool live = pyops::intOf(beamId) == 0;
        // Read in place: converting a configuration never writes the configurations.
        std::span<const Value> configs;
        if (refConfigList.isNone() && live) {
            configs = std::span<const Value>(&modeItem(uiConfig, modeName), 1);
        } else if (refConfigList.isSequence()) {
            configs = refConfigList.items();
        } else {
            throw TypeError("'" + refConfigList.typeName() + "' object is not iterable");
        }
        if (chainIcMap.empty()) return RetType();
        if (configs.empty()) {
            RetType empty(RetCode::ERROR_BF_BEAM, pysem::percentFormat("%s: config count is empty",
                                                                       Value(trace_name::get())));
            logger().error("{}", *empty.msg);
            return empty;
        }

        HeldBuffers buffers;
        ControlWalk walk(*this, modeName, kit ? *kit : noKit, *buffers);
        // The plain route writes the live line and steps from flat numbers; it leaves the
        // debug lines, beam stores and dual polarisation to the general route.
        const bool plain = live && beamId.isInt() && refConfigList.isNone() &&
                           numPolarization <= 1 && mode.isEnum<ICMode>() &&
                           !logger().enabled(log::DEBUG);
        RetType result;
        for (std::size_t chain = 0; chain < chainIcMap.size(); ++chain) {
            const auto c = static_cast<std::int64_t>(chain);
            std::optional<RetType> failed;
            if (plain && walk.convertPlain(c, chainIcMap[chain], configs.front(), failed)) {
                if (failed) return *failed;
                result = sendPlainChain(mode, c, (*buffers).plain);
            } else {
                ValueList devConfigList;
                for (std::size_t j = 0; j < configs.size(); ++j) {
                    if (auto failure = walk.convert(c, chainIcMap[chain], j, configs[j])) {
                        return *failure;
                    }
                    devConfigList.push_back(std::move((*buffers).dev));
                }
                Value converted(std::move(devConfigList));
                result = setChainConfig(mode, Value(c), beamId, converted);
                // Stored before the answer is judged: the instrument may hold part of the
                // chain. The steps it replaces are kept as the next call's buffer.
                if (live) {
                    std::swap(item(devConfig, modeName), converted.items().front());
                    (*buffers).dev = std::move(converted.items().front());
                }
            }
            if (!result.ok()) {
                logger().error("{}: chain_{} failed", trace_name::get(), c);
                return result;
            }
        }
        return result;
    } catch (const tables::TableDbError& e) {
        log::logFailure(logger(), "Table exception");
        return e.ret();
    } catch (const std::exception&) {
        log::logFailure(logger(), "exception");
        return RetType(RetCode::ERROR_BF_BEAM, "Unknown exception at " + trace_name::get());
    }
}

}  // namespace orv::drivers::quarn
