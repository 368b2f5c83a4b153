#include "orv/service/device_angles.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "orv/pysem/pytext.hpp"

namespace orv::angles {

namespace {

// The host's math.radians and math.degrees multiply by these, so the results agree bit for bit.
constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kRadToDeg = 180.0 / std::numbers::pi;
constexpr int kDecimals = 9;

double rounded(double deg) { return pysem::round(deg, kDecimals); }

}  // namespace

std::pair<double, double> azElToThetaPhi(double azimuth, double elevation) {
    const double u = std::sin(azimuth * kDegToRad);
    const double v = std::sin(elevation * kDegToRad);
    const double theta = std::asin(std::min(1.0, std::sqrt(u * u + v * v))) * kRadToDeg;
    double phi = rounded(pysem::mod(std::atan2(v, u) * kRadToDeg, 360.0));
    // A phi a hair below 0 wraps to 360.0 and rounds there; it is the same direction as 0.
    if (phi >= 360.0) phi = 0.0;
    return {rounded(theta), phi};
}

std::pair<double, double> thetaPhiToAzEl(double theta, double phi) {
    const double s = std::sin(theta * kDegToRad);
    const double p = phi * kDegToRad;
    return {rounded(std::asin(s * std::cos(p)) * kRadToDeg),
            rounded(std::asin(s * std::sin(p)) * kRadToDeg)};
}

double maxThetaAtPhi(double az_max, double el_max, double phi) {
    const double p = phi * kDegToRad;
    const double c = std::fabs(std::cos(p));
    const double s = std::fabs(std::sin(p));
    double bound = 1.0;
    if (c != 0.0) bound = std::min(bound, std::sin(az_max * kDegToRad) / c);
    if (s != 0.0) bound = std::min(bound, std::sin(el_max * kDegToRad) / s);
    return rounded(std::asin(bound) * kRadToDeg);
}

}  // namespace orv::angles
