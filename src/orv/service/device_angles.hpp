#pragma once

#include <utility>

// Direction conversions of the device base, in degrees. Directions are taken as direction
// cosines, u = sin(azimuth) and v = sin(elevation), so that theta is the angle from broadside
// and phi the angle of (u, v) counted from the azimuth axis. Results are rounded to 9
// decimals, so a direction on an axis converts to its exact value (60.0, not 59.99999999999999).
namespace orv::angles {

// (theta, phi) with theta in [0, 90] and phi in [0, 360).
std::pair<double, double> azElToThetaPhi(double azimuth, double elevation);
// (azimuth, elevation); signs follow the quadrant of phi.
std::pair<double, double> thetaPhiToAzEl(double theta, double phi);
// The largest theta at `phi` whose direction stays inside |azimuth| <= az_max and
// |elevation| <= el_max; a direction along one axis is bounded by that axis alone.
double maxThetaAtPhi(double az_max, double el_max, double phi);

}  // namespace orv::angles
