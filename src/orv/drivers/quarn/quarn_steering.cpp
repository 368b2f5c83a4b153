/*
 * Points the beam by turning a gain and two angles into per-channel settings. setBeamAngle first
 * picks the branches of uiConfig for the RF mode and polarisation, then has the beam checked,
 * computes a flat run of phases, writes phase, disable and gain into each branch, and finally
 * applies them through device control. The check and the phase calculation both read the kit
 * selected in tesselMgt_, so the kit table has to be loaded first. A host may replace the check
 * through _checkBeam, and the values it returns are then the ones used.
 */
#include <fmt/compile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orv/base/enums.hpp"
#include "orv/base/thread_spare.hpp"
#include "orv/base/working_dirs.hpp"
#include "orv/drivers/quarn/quarn.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/tessel_manager.hpp"

// Steering the whole array to (theta, phi): one phase per element from the operating
// frequency and the kit's element spacing, the same element gain on every channel, then
// device control. The arithmetic follows the host's doubles step by step, so the phases are
// the same numbers to the last bit.
namespace orv::drivers::quarn {

namespace {

// Above this |theta| a single-polarisation array's phase steps are stretched by
// 1 + kLargeAngleSlope * (|theta| - kLargeAngleUnity).
constexpr double kLargeAngleLimit = 30;
constexpr double kLargeAngleSlope = 0.015;
constexpr double kLargeAngleUnity = 31;
constexpr double kLightMmGHz = 3 * 100.0;  // c in mm * GHz: wavelength = 300 / f

// Tags the steered phases kept between calls on a thread.
struct SteeredPhases;

// The kit's steering range, which a beam check reads on every call.
const Value& steeringRange(const Value& kit) {
    // constinit makes the holder a compile-time constant, so no guard is tested on each call; the
    // lambda supplies the string later.
    static constinit const OnFirstUse<std::string> field{[] { return std::string("STEERING_H"); }};
    static const KeyHint hint;
    return item(kit, *field, hint);
}

// The kit's element spacing, which every steering call reads.
const Value& elementSpacing(const Value& kit) {
    static constinit const OnFirstUse<std::string> field{[] { return std::string("SPACING"); }};
    static const KeyHint hint;
    return item(kit, *field, hint);
}

// math.radians and math.degrees as the host computes them.
double radians(double deg) { return deg * (M_PI / 180.0); }
double degrees(double rad) { return rad * (180.0 / M_PI); }

// The phase arithmetic takes its frequency, spacing and angles through here, so ints and floats
// alike are computed as doubles. The name in the error tells which input was wrong.
double number(const Value& v, const char* what) {
    if (!v.isNumber()) throw TypeError(std::string(what) + " must be a real number");
    return v.asFloat();
}

// abs() of a number, keeping an int an int.
Value magnitude(const Value& v) {
    if (!v.isNumber()) throw TypeError("bad operand type for abs(): '" + v.typeName() + "'");
    if (v.isFloat()) return Value(std::fabs(v.asFloat()));
    // Exact past int64, INT64_MIN's own magnitude included.
    const Value n = pysem::exactInt(v);
    // A negative int is subtracted from zero in exact arithmetic: -5 gives 0 - (-5) = 5.
    const Value zero(std::int64_t{0});
    return pysem::less(n, zero) ? pyops::subtract(zero, n) : n;
}

// phi % 360 with the host's rules: an int stays an int, the result lies in [0, 360).
Value reduced(const Value& phi) {
    if (!phi.isNumber()) {
        throw TypeError("unsupported operand type(s) for %: '" + phi.typeName() + "' and 'int'");
    }
    // The sign follows the divisor, unlike std::fmod: -90.0 becomes 270.0, and 450.0 becomes 90.0.
    if (phi.isFloat()) return Value(pysem::mod(phi.asFloat(), 360.0));
    return Value(pysem::mod(pysem::exactInt(phi), std::int64_t{360}));
}

// int(per_ic / per_row), as the host divides: a restored state may hold any two ints, and
// their quotient can reach 2**63, past the core's int.
std::int64_t rowsPerIc(std::int64_t perIc, std::int64_t perRow) {
    // Dividing doubles by zero would give infinity or NaN without an exception, so the host's
    // error is raised by hand. Otherwise the fraction is dropped: 16 / 4 gives 4 rows, and 6 / 4
    // gives 1.
    if (perRow == 0) throw ZeroDivisionError("division by zero");
    return pysem::truncate(static_cast<double>(perIc) / static_cast<double>(perRow));
}

}  // namespace

RetType Quarn::setBeamAngle(const Value& gain_db, const Value& theta, const Value& phi,
                            const Value& polar, const Value& mode) {
    if (auto refusal = refuseWhenCustomCalibration("setBeamAngle")) return *refusal;
    // Without a mode the beam goes to the RF mode now in force.
    const Value rf = mode.isNone() ? currentRFMode().data : mode;
    const IcModeResult ic = icModeOf(rf);
    if (!ic.ok()) return *ic.failure;
    const Value& icMode = ic.mode;
    Value& modeBranch = modeItem(uiConfig, pyops::memberName(rf));
    // Two slots are enough because the loop below visits just HORIZON and VERTICAL, each at most
    // once.
    std::array<Value*, 2> branchSlots{};  // one per polarisation at most
    std::size_t branchCount = 0;
    Value checkPolar;
    if (numPolarization > 1) {
        checkPolar = polarisationOf(polar);
        const std::int64_t bits = checkPolar.asEnum().value;
        for (POLARIZATION each : {POLARIZATION::HORIZON, POLARIZATION::VERTICAL}) {
            // The polarisation's value is used as a bit mask: with both bits set, both branches
            // are collected and get the same beam.
            if (bits & static_cast<std::int64_t>(each)) {
                branchSlots[branchCount++] = &item(modeBranch, enumName(each));
            }
        }
    } else {
        // With a single polarisation the mode's branch holds the channel fields directly, and
        // polar is not looked at.
        branchSlots[branchCount++] = &modeBranch;
    }
    const std::span<Value* const> branches(branchSlots.data(), branchCount);
    CheckedBeam beam;
    RetType checked = ownBeamCheck(rf, gain_db, theta, phi, checkPolar, beam);
    if (!checked.ok()) return checked;
    // From here on the checked values count, not the arguments: phi has been normalised, and a
    // replaced check may have changed all three.
    const Value& gain = beam.gain;
    const Value& steeredTheta = beam.theta;
    const Value& steeredPhi = beam.phi;
    ThreadSpare<std::vector<double>, SteeredPhases> phases;
    // The phases are complete before a branch is written, so a failure here leaves the channel
    // settings of the previous beam in place.
    if (auto failed = steeredPhases(steeredTheta, steeredPhi, *phases)) return *failed;
    for (Value* branch : branches) {
        storePhaseMatrix(item(*branch, ChField::PHASE), *phases);
        // DISABLE is cleared on every channel, because steering drives the whole array and a
        // channel left disabled would be missing from the beam.
        fillChannels(item(*branch, ChField::DISABLE), chainIcMap, numChannelPerIc,
                     Value(std::int64_t{0}));
        fillChannels(item(*branch, ChField::GAIN), chainIcMap, numChannelPerIc, gain);
    }
    RetType applied = ownDeviceControl(icMode, Value(std::int64_t{0}), Value());
    if (applied.ok() && logger().enabled(log::INFO)) {
        logger().info("setBeamAngle(): theta/phi: {}/{} with gain: {} -> {}",
                      pysem::percentFormat("%d", steeredTheta),
                      pysem::percentFormat("%d", steeredPhi), pysem::percentFormat("%2.1f", gain),
                      enumName(applied.code));
    }
    return applied;
}

// Gives the check's answer as a RetType, whether it comes from the host's replacement or from
// checkBeam.
RetType Quarn::ownBeamCheck(const Value& mode, const Value& gain_db, const Value& theta,
                            const Value& phi, const Value& polar) {
    if (!hostReplaces("_checkBeam")) return checkBeam(mode, gain_db, theta, phi, polar);
    return callHost("_checkBeam", {mode, gain_db, theta, phi, polar});
}

// Fills beam for setBeamAngle without packing and unpacking a tuple on the built-in path. A
// replaced check has to answer with gain, theta and phi in that order. Read beam only when the
// result is ok: beamCheck can set phi and still refuse the angle or the gain.
RetType Quarn::ownBeamCheck(const Value& mode, const Value& gain_db, const Value& theta,
                            const Value& phi, const Value& polar, CheckedBeam& beam) {
    if (hostReplaces("_checkBeam")) {
        RetType checked = callHost("_checkBeam", {mode, gain_db, theta, phi, polar});
        if (!checked.ok()) return checked;
        beam.gain = at(checked.data, 0);
        beam.theta = at(checked.data, 1);
        beam.phi = at(checked.data, 2);
        return checked;
    }
    RetType checked = beamCheck(mode, gain_db, theta, phi, polar, beam.phi);
    if (!checked.ok()) return checked;
    beam.gain = gain_db;
    beam.theta = theta;
    return checked;
}

// Wraps beamCheck for callers that expect the values in the answer: on success data becomes the
// tuple of gain, theta and normalised phi, with gain and theta as passed in.
RetType Quarn::checkBeam(const Value& mode, const Value& gain_db, const Value& theta,
                         const Value& phi, const Value& polar) {
    Value normalised;
    RetType checked = beamCheck(mode, gain_db, theta, phi, polar, normalised);
    if (!checked.ok()) return checked;
    checked.data = Value::tuple({gain_db, theta, normalised});
    return checked;
}

// The checks run in a fixed order: device state, selected kit, theta, then gain through
// ownDRCheck, whose answer is returned as it is. The first refusal ends the check, so an angle out
// of range is reported before a bad gain.
RetType Quarn::beamCheck(const Value& mode, const Value& gain_db, const Value& theta,
                         const Value& phi, const Value& polar, Value& normalised) {
    if (!checkState(DevInitState::ST_TESSEL_TABLE)) {
        return RetType(RetCode::ERROR_BF_TESSEL, "Invalid state while checkBeam");
    }
    if (!tesselMgt_) throw AttributeError("'NoneType' object has no attribute 'getTesselInfo'");
    const auto kit = tesselMgt_->selectedTessel();
    if (const auto* failed = std::get_if<RetType>(&kit)) return *failed;
    const Value& kitInfo = *std::get<const Value*>(kit);
    // A single board whose ICs have all their channels in one row, such as 4 channels per IC and 4
    // per row, takes phi through phaseDegShift; other layouts reduce it modulo 360.
    const bool singleRow =
        numBoard == 1 &&
        static_cast<double>(numChannelPerIc) / static_cast<double>(numChannelPerRow) == 1.0;
    normalised =
        singleRow ? phaseDegShift(phi, Value(std::int64_t{180}), Value(true)) : reduced(phi);
    // The second entry of the range is the limit for |theta|, and the limit itself is allowed:
    // with 60, both 60 and -60 pass and 61 is refused.
    const Value& thetaMax = at(steeringRange(kitInfo), 1);
    if (pysem::less(thetaMax, magnitude(theta))) {
        // The refusal carries the kit, as getTesselInfo's answer did.
        RetType refused(RetCode::ERROR_BF_BEAM,
                        pysem::percentFormat("Set BeamAngle: Invalid theta: %d", theta), kitInfo);
        logger().error("{}", *refused.msg);
        return refused;
    }
    return ownDRCheck(mode, gain_db, polar);
}

// Computes the phases without checking the angles against the kit's range. The matrix starts
// empty, so storePhaseMatrix builds new lists and uiConfig is not touched.
RetType Quarn::convertAngleToPhaseMatrix(const Value& theta, const Value& phi) {
    std::vector<double> phases;
    if (auto failed = steeredPhases(theta, phi, phases)) return *failed;
    Value matrix;
    storePhaseMatrix(matrix, phases);
    return RetType(RetCode::OK, std::nullopt, std::move(matrix));
}

// The number of phases one IC gets, counted as the loops in steeredPhases produce them: 16
// channels in rows of 4 give 16, but 6 in rows of 4 give one full row, hence 4. Negative counts
// become 0, as such loops do not run.
std::int64_t Quarn::phaseMatrixRowLength() const {
    const std::int64_t rows = rowsPerIc(numChannelPerIc, numChannelPerRow);
    return std::max<std::int64_t>(rows, 0) * std::max<std::int64_t>(numChannelPerRow, 0);
}

// Fills phases in the order chain, IC, row, channel, which storePhaseMatrix relies on, and returns
// nothing on success. A refusal from the kit manager is passed on unchanged, while exceptions are
// logged and become ERROR_BF_PHASE.
std::optional<RetType> Quarn::steeredPhases(const Value& theta, const Value& phi,
                                            std::vector<double>& phases) {
    try {
        trace_name::set("AngleToPhaseMatrix");
        const double f = number(freq, "_freq");
        if (f == 0.0) throw ZeroDivisionError("float division by zero");
        const double lumda = kLightMmGHz / f;
        if (!tesselMgt_) {
            throw AttributeError("'NoneType' object has no attribute 'getTesselInfo'");
        }
        const auto kit = tesselMgt_->selectedTessel();
        if (const auto* failed = std::get_if<RetType>(&kit)) return *failed;
        const Value& spacing = elementSpacing(*std::get<const Value*>(kit));
        if (!spacing.isSequence() || spacing.items().size() != 2) {
            throw ValueError("SPACING must hold exactly two values");
        }
        const double spacingX = number(spacing.items()[0], "SPACING");
        const double spacingY = number(spacing.items()[1], "SPACING");
        const double t = number(theta, "theta");
        const double p = number(phi, "phi");
        const double tr = radians(t);
        const double pr = radians(p);
        // The phase step between neighbours, in degrees. With f = 30 the wavelength is 10 mm, so a
        // spacing of 5 mm at theta 30 and phi 0 gives 180 * 0.5 = 90 along X and 0 along Y. Keep
        // the order of the operations, since regrouping them can change the last bit.
        double phaseDiffX = degrees(spacingX * 2 * M_PI / lumda * std::sin(tr) * std::cos(pr));
        double phaseDiffY = degrees(spacingY * 2 * M_PI / lumda * std::sin(tr) * std::sin(pr));
        if (std::fabs(t) > kLargeAngleLimit && numPolarization < 2) {
            // The factor is exactly 1 at 31 degrees; at 45 it is 1 + 0.015 * 14 = 1.21. The sign
            // of theta does not matter.
            const double magicFactor = 1 + kLargeAngleSlope * (std::fabs(t) - kLargeAngleUnity);
            phaseDiffX = phaseDiffX * magicFactor;
            phaseDiffY = phaseDiffY * magicFactor;
        }
        bool tracing = logger().enabled(log::DEBUG);
        if (tracing) {
            logger().debug("[{}] PhaseDiff, X:{:.6f}, Y:{:.6f}", trace_name::get(), phaseDiffX,
                           phaseDiffY);
        }
        const std::int64_t rows = rowsPerIc(numChannelPerIc, numChannelPerRow);
        // Asked again only where a line was written: its handler may have changed the level.
        if (tracing) tracing = logger().enabled(log::DEBUG);
        std::string line;  // each channel's DEBUG line in turn
        // Runs on across ICs and chains, so the array is treated as one column of rows. With steps
        // X = 90 and Y = 10, the first row of four is 0, 90, 180, 270 and the next starts at 10.
        // Phases are not wrapped at 360.
        double baseY = 0;
        // The vector may still hold the last call's phases; clearing keeps its memory for this
        // one.
        phases.clear();
        std::int64_t ics = 0;
        for (std::int64_t n : chainIcMap) ics += std::max<std::int64_t>(n, 0);
        phases.reserve(static_cast<std::size_t>(ics * phaseMatrixRowLength()));
        for (std::size_t c = 0; c < chainIcMap.size(); ++c) {
            for (std::int64_t i = 0; i < chainIcMap[c]; ++i) {
                for (std::int64_t r = 0; r < rows; ++r) {
                    for (std::int64_t k = 0; k < numChannelPerRow; ++k) {
                        const double value = baseY + static_cast<double>(k) * phaseDiffX;
                        phases.push_back(value);
                        if (tracing) {
                            // One a channel: the format is parsed when the library is built.
                            line.clear();
                            fmt::format_to(std::back_inserter(line),
                                           FMT_COMPILE("phase c{}/ic{}/r{}/ch{}: {:>10.6f}"), c, i,
                                           r, k, value);
                            logger().write(log::DEBUG, line);
                        }
                    }
                    // The offset is summed row by row; multiplying a row number by the step could
                    // round differently.
                    baseY = baseY + phaseDiffY;
                }
            }
        }
        return std::nullopt;
    } catch (const std::exception&) {
        log::logFailure(logger(), "exception");
        return RetType(RetCode::ERROR_BF_PHASE, "exception");
    }
}

// Cuts the flat phases into nested lists by chain, IC and channel. The vector must hold
// phaseMatrixRowLength() numbers for each IC in chainIcMap, because the pointer advances without a
// bounds check: a map of {2, 1} with 16 per IC needs 48.
void Quarn::storePhaseMatrix(Value& matrix, const std::vector<double>& phases) const {
    const auto perIc = static_cast<std::size_t>(phaseMatrixRowLength());
    const auto icsOf = [](std::int64_t n) {
        return static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
    };
    const auto shaped = [](const Value& v, std::size_t size) {
        return v.isList() && v.items().size() == size;
    };
    // A matrix of this shape (the last call's, as a rule) takes the numbers in place.
    bool inPlace = shaped(matrix, chainIcMap.size());
    // The whole shape is compared before the first write, so a matrix that does not fit is
    // replaced rather than half overwritten.
    for (std::size_t c = 0; inPlace && c < chainIcMap.size(); ++c) {
        const Value& chain = matrix.items()[c];
        inPlace = shaped(chain, icsOf(chainIcMap[c])) &&
                  std::all_of(chain.items().begin(), chain.items().end(),
                              [&](const Value& ic) { return shaped(ic, perIc); });
    }
    const double* next = phases.data();
    if (inPlace) {
        for (Value& chain : matrix.items()) {
            for (Value& ic : chain.items()) {
                for (Value& leaf : ic.items()) leaf.setFloat(*next++);
            }
        }
        return;
    }
    ValueList chains;
    chains.reserve(chainIcMap.size());
    for (std::int64_t n : chainIcMap) {
        ValueList ics(icsOf(n));
        for (Value& ic : ics) {
            // Each IC takes the next perIc numbers: with 16, the first gets 0 to 15 and the second
            // 16 to 31.
            ic = Value(ValueList(next, next + perIc));
            next += perIc;
        }
        chains.emplace_back(std::move(ics));
    }
    matrix = Value(std::move(chains));
}

}  // namespace orv::drivers::quarn
