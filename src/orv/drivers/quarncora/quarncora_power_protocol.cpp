#include "orv/drivers/quarncora/quarncora_power_protocol.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "orv/drivers/fastbeam/number_args.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"

namespace orv::drivers::quarncora {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kCosineFloor = 1e-12;
constexpr std::int64_t kLowBandFromKhz = 27000000;
constexpr std::int64_t kHighBandFromKhz = 28500000;
constexpr std::int64_t kCornerAzimuth = 60;
constexpr std::int64_t kCornerElevation = 30;
constexpr double kCornerScanLossDb = -14.0;

std::optional<RetCode> statusWarning(const std::string& status) {
    if (status == "1") return RetCode::WARNING_BF_PDET_LOW;
    if (status == "2") return RetCode::WARNING_BF_PDET_HIGH;
    if (status == "3") return RetCode::WARNING_BF_PDET_UNKNOWN;
    return std::nullopt;
}

double scanLossSlope(std::int64_t lo_khz) {
    if (lo_khz < kLowBandFromKhz) return 11;
    if (lo_khz < kHighBandFromKhz) return 12;
    return 13;
}

double squaredSine(double deg) {
    const double s = std::sin(deg * kDegToRad);
    return s * s;
}

}  // namespace

PowerReply parsePowerReply(const std::string& reply) {
    const std::size_t comma = reply.find(',');
    if (comma == std::string::npos) {
        throw ValueError("not enough values to unpack (expected 2, got 1)");
    }
    PowerReply out;
    out.warning = statusWarning(reply.substr(0, comma));
    if (out.warning) return out;
    for (const std::string& piece : pysem::split(std::string_view(reply).substr(comma + 1), ',')) {
        out.values.push_back(Value(pysem::parseFloat(piece)));
    }
    return out;
}

double totalPowerDbm(const ValueList& dbm) {
    double milliwatts = 0.0;
    for (const Value& p : dbm) milliwatts += std::pow(10.0, fastbeam::realArg(p, "power") / 10);
    if (milliwatts > 0) return 10 * std::log10(milliwatts);
    return -std::numeric_limits<double>::infinity();
}

double scanLossDb(double azimuth, double elevation, std::int64_t lo_khz) {
    if (pysem::roundToInt(azimuth) == kCornerAzimuth &&
        pysem::roundToInt(elevation) == kCornerElevation) {
        return kCornerScanLossDb;
    }
    const double x = 1 - squaredSine(azimuth) - squaredSine(elevation);
    const double cosine = std::max(kCosineFloor, std::sqrt(std::max(0.0, x)));
    return scanLossSlope(lo_khz) * std::log10(cosine);
}

}  // namespace orv::drivers::quarncora
