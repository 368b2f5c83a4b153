/*
 * Turns a geometry record into 1-bit element states. calc reads the record, lays out one module's
 * grid, repeats it at each module's offset and converts the path lengths to the incident and
 * reflection points into phases. Each element's two phases are summed, folded into one turn and
 * cut to a bit, and the flat bit list is sliced back into modules. Positions, both phase lists and
 * the bits share one index, so a step that reorders one of them must reorder all. The Arithmetic
 * mode decides which intermediate values are rounded.
 */
#include "orv/drivers/surface/phase_synth.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "orv/base/host_modules.hpp"
#include "orv/drivers/surface/phase_synth_record.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::surface {

namespace {

using detail::SurfaceGeometry;

// The step is 1e-5 of the caller's unit: 0.01 micrometre for a length in mm but 10 micrometres for
// one in metres, so moving a call across the unit conversion changes the result.
double round5(double x) { return pysem::round(x, 5); }

struct Point {
    double x, y, z;
};

// Counts beyond memory fail as an allocation would, before anything is built.
std::size_t elementCount(const SurfaceGeometry& g) {
    std::int64_t perModule = 0, modules = 0, total = 0;
    if (__builtin_mul_overflow(g.rowCnt, g.colCnt, &perModule) ||
        __builtin_mul_overflow(g.modulesX, g.modulesY, &modules) ||
        __builtin_mul_overflow(modules, perModule, &total)) {
        throw std::bad_alloc();
    }
    // readGeometry refuses counts of zero or less, so the product is positive and the cast keeps
    // its value: 2 x 2 modules of 32 x 32 elements give 4 * 1024 = 4096.
    return static_cast<std::size_t>(total);
}

// One module's elements in mm, centred on the module, top row first and each row from left to
// right.
std::vector<Point> moduleGrid(const SurfaceGeometry& g) {
    // Half the span between the outer elements: 32 columns at 5.4 mm give 31 / 2 * 5.4 = 83.7, so
    // x runs from -83.7 to 83.7.
    const double xShift = static_cast<double>(g.colCnt - 1) / 2.0 * g.dx;
    const double yShift = static_cast<double>(g.rowCnt - 1) / 2.0 * g.dy;
    std::vector<Point> points;
    points.reserve(static_cast<std::size_t>(g.rowCnt * g.colCnt));  // checked by elementCount
    for (std::int64_t m = 1; m <= g.colCnt; ++m) {
        for (std::int64_t n = 1; n <= g.rowCnt; ++n) {
            points.push_back({round5(static_cast<double>(m - 1) * g.dx - xShift),
                              round5(static_cast<double>(n - 1) * g.dy - yShift), 0.0});
        }
    }
    // Sorted, not laid out directly, so a negative or zero pitch still yields the same order.
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
        // Exact comparison is enough to group a row, because its elements get their y from the
        // same rounded expression.
        if (-a.y != -b.y) return -a.y < -b.y;
        return a.x < b.x;
    });
    return points;
}

struct Pitch {
    double x, y;
};

// Distance from one module's centre to the next, in mm.
Pitch modulePitch(const SurfaceGeometry& g, const std::vector<Point>& grid, Arithmetic arithmetic) {
    // Neighbouring modules are separated by the mean of the two opposite edge gaps, added to the
    // span of one module's elements: 167.4 mm of span with gaps of 5 and 7 gives a pitch of 173.4.
    const double gapX = (g.gap[0] + g.gap[1]) / 2.0;
    const double gapY = (g.gap[2] + g.gap[3]) / 2.0;
    if (arithmetic == Arithmetic::Plain) {
        return {static_cast<double>(g.colCnt - 1) * g.dx + round5(gapX),
                static_cast<double>(g.rowCnt - 1) * g.dy + round5(gapY)};
    }
    // The span is measured on the rounded grid, so it is never negative, whereas the product above
    // takes the sign of the pitch. Dereferencing the results needs a non-empty grid, which
    // readGeometry ensures.
    auto [minX, maxX] =
        std::minmax_element(grid.begin(), grid.end(), [](auto& a, auto& b) { return a.x < b.x; });
    auto [minY, maxY] =
        std::minmax_element(grid.begin(), grid.end(), [](auto& a, auto& b) { return a.y < b.y; });
    return {(maxX->x - minX->x) + gapX, (maxY->y - minY->y) + gapY};
}

// Every element of the surface in metres, module by module in pattern order.
std::vector<Point> surfacePositions(const SurfaceGeometry& g, Arithmetic arithmetic) {
    const std::size_t count = elementCount(g);
    const std::vector<Point> grid = moduleGrid(g);
    const Pitch pitch = modulePitch(g, grid, arithmetic);
    const double centerH = static_cast<double>(g.modulesX - 1) / 2.0;
    const double centerV = static_cast<double>(g.modulesY - 1) / 2.0;
    auto metres = [arithmetic](double mm) {
        return arithmetic == Arithmetic::Plain ? round5(mm * 0.001) : mm * 0.001;
    };
    std::vector<Point> positions;
    positions.reserve(count);
    for (std::int64_t v = 0; v < g.modulesY; ++v) {
        for (std::int64_t h = 0; h < g.modulesX; ++h) {
            const double xOffset = (static_cast<double>(h) - centerH) * pitch.x;
            // Offsets are centred on the surface: with two modules a side the centre is 0.5 and
            // they sit half a pitch either way. The subtraction is reversed for y so that v = 0 is
            // the top row, as in the grid.
            const double yOffset = (centerV - static_cast<double>(v)) * pitch.y;
            for (const Point& p : grid) {
                positions.push_back({metres(p.x + xOffset), metres(p.y + yOffset), metres(p.z)});
            }
        }
    }
    return positions;
}

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// The point at `distance` in the direction (theta, phi), each coordinate rounded.
Point focalPoint(double distance, double thetaDeg, double phiDeg) {
    // theta is measured from the surface normal z and phi within the surface from x. Distance 1 at
    // (30, 0) gives (0.5, 0, 0.86603), and theta 0 lies straight above the centre.
    const double theta = radians(thetaDeg);
    const double phi = radians(phiDeg);
    return {round5(distance * std::sin(theta) * std::cos(phi)),
            round5(distance * std::sin(theta) * std::sin(phi)), round5(distance * std::cos(theta))};
}

double pathLength(const Point& f, const Point& p, Arithmetic arithmetic) {
    double dx = f.x - p.x, dy = f.y - p.y, dz = f.z - p.z;
    // Plain mode rounds the three differences, but the root itself is left unrounded in both
    // modes.
    if (arithmetic == Arithmetic::Plain) {
        dx = round5(dx);
        dy = round5(dy);
        dz = round5(dz);
    }
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Each element's phase towards `focus`, in degrees, relative to the farthest element.
std::vector<double> relativePhases(const std::vector<Point>& positions, const Point& focus,
                                   double waveLen, Arithmetic arithmetic) {
    std::vector<double> phases;
    phases.reserve(positions.size());
    for (const Point& p : positions) {
        // One wavelength of path is one full turn: at 28 GHz it is about 0.0107 m, so 0.00536 m
        // more path adds about 180 degrees.
        phases.push_back(pathLength(focus, p, arithmetic) / waveLen * 360.0);
    }
    // Needs at least one element, which readGeometry guarantees by throwing for an empty surface.
    // After the subtraction the largest phase is 0 and the others lie below or level with it.
    const double farthest = *std::max_element(phases.begin(), phases.end());
    for (double& phase : phases) phase -= farthest;
    return phases;
}

PatternList splitByModule(const std::vector<int>& bits, const SurfaceGeometry& g) {
    const auto rows = static_cast<std::size_t>(g.rowCnt);
    const auto cols = static_cast<std::size_t>(g.colCnt);
    // The bits hold whole modules one after another, so 4096 bits at 32 x 32 make 4 patterns and
    // the iterator runs on from one module to the next without a reset. The divisor must not be
    // zero.
    PatternList patterns(bits.size() / (rows * cols));
    auto next = bits.begin();
    for (ModulePattern& pattern : patterns) {
        pattern.reserve(rows);
        for (std::size_t r = 0; r < rows; ++r, next += static_cast<std::ptrdiff_t>(cols)) {
            pattern.emplace_back(next, next + static_cast<std::ptrdiff_t>(cols));
        }
    }
    return patterns;
}

}  // namespace

double getWaveLen(const Value& freqHz) {
    if (!freqHz.isNumber()) {
        throw TypeError("unsupported operand type(s) for /: 'float' and '" + freqHz.typeName() +
                        "'");
    }
    const double freq = freqHz.asFloat();
    // Tested explicitly because a floating-point division by zero would give infinity here instead
    // of an error.
    if (freq == 0.0) throw ZeroDivisionError("float division by zero");
    return kLightSpeed / freq;
}

Value clip(const Value& n, const Value& minn, const Value& maxn) {
    // On a tie the bound itself is taken, so a float 5.0 held to an int maximum of 5 comes back as
    // the int.
    const Value& upper = pysem::less(n, maxn) ? n : maxn;
    return pysem::less(upper, minn) ? minn : upper;
}

double delayPhase(double incidentPhase, double reflectPhase) {
    const double sum = incidentPhase + reflectPhase;
    // Below one turn fmod returns the sum itself; skipping the call matters on every element.
    const double r = std::fabs(sum) < 360.0 ? sum : std::fmod(sum, 360.0);
    // fmod keeps the sign of the sum, so a negative remainder is lifted by one turn: -450 leaves
    // -90 and becomes 270. A tiny negative sum may round up to 360 itself, which phaseBit still
    // maps to 0.
    return r < 0 ? r + 360.0 : r;
}

// The bounds are uneven on purpose of the interval: 90 gives 0 while 270 gives 1.
int phaseBit(double delay) { return 90.0 < delay && delay <= 270.0 ? 1 : 0; }

PatternList calc(const Value& ptnConfig, bool usingNumpy, bool save, bool plot) {
    (void)save;  // nothing is ever written
    if (usingNumpy) host_modules::require("numpy");
    if (plot) host_modules::require("matplotlib.pyplot");  // loaded only; nothing is drawn
    const Arithmetic arithmetic = usingNumpy ? Arithmetic::Array : Arithmetic::Plain;

    const SurfaceGeometry g = detail::readGeometry(ptnConfig, arithmetic);
    const std::vector<Point> positions = surfacePositions(g, arithmetic);
    // Both points are in metres, the unit surfacePositions returns, so they can be subtracted
    // directly.
    const Point incident = focalPoint(g.incidentDistance, g.incTheta, g.incPhi);
    const Point reflect = focalPoint(g.reflectDistance, g.refTheta, g.refPhi);
    const std::vector<double> incPhases =
        relativePhases(positions, incident, g.waveLen, arithmetic);
    const std::vector<double> refPhases = relativePhases(positions, reflect, g.waveLen, arithmetic);

    std::vector<int> bits(positions.size());
    for (std::size_t e = 0; e < bits.size(); ++e) {
        // Phases of -30 and -70 sum to -100, fold to 260 and give 1.
        bits[e] = phaseBit(delayPhase(incPhases[e], refPhases[e]));
    }
    return splitByModule(bits, g);
}

PatternList calcNumpy(const Value& ptnConfig, bool save, bool plot) {
    return calc(ptnConfig, true, save, plot);
}

PatternList calcMath(const Value& ptnConfig, bool save, bool plot) {
    return calc(ptnConfig, false, save, plot);
}

}  // namespace orv::drivers::surface
