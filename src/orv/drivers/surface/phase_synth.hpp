#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "orv/pysem/value.hpp"

// The surface phase pattern generator: the 1-bit state of every element of a reconfigurable
// surface, from the frequency and the feed and reflection geometry. Pure computation; every
// failure is thrown as the host error the caller expects.
namespace orv::drivers::surface {

// Exactly 3e8, not the defined speed of light: patterns must match those computed before.
inline constexpr double kLightSpeed = 300000000.0;

// One module's element states (0 or 1), row 0 the top row, entry 0 the leftmost element.
using ModulePattern = std::vector<std::vector<int>>;
// One pattern per module: the top row of modules first, each row from left to right.
using PatternList = std::vector<ModulePattern>;

// The two ways of computing: they round intermediate values differently, so their patterns
// may differ for elements whose phase lies next to a quantisation bound.
enum class Arithmetic {
    Array,  // as the array library computes: nothing rounded after the element grid
    Plain,  // scalar arithmetic rounding to 5 places at every stage
};

// Wavelength in metres; TypeError for a value that is not a number, ZeroDivisionError for 0.
double getWaveLen(const Value& freqHz);

// n held within [minn, maxn]: min(maxn, n) first, then max of that and minn, so minn wins
// when the bounds cross.
Value clip(const Value& n, const Value& minn, const Value& maxn);

// The phase sum modulo 360 with the divisor's sign, and its 1-bit state: 1 inside (90, 270].
double delayPhase(double incidentPhase, double reflectPhase);
int phaseBit(double delayPhase);

// Array mode first loads the host's array library ("numpy"), and `plot` its plotting library
// ("matplotlib.pyplot"), both before the record is read: ModuleNotFoundError when absent.
// `save` is accepted for compatibility and writes nothing.
PatternList calc(const Value& ptnConfig, bool usingNumpy, bool save, bool plot);
PatternList calcNumpy(const Value& ptnConfig, bool save = false, bool plot = false);
PatternList calcMath(const Value& ptnConfig, bool save = false, bool plot = false);

// The pattern turned counter-clockwise by `turns` quarter turns (turns >= 1): new row i is old
// column c - 1 - i read downwards, c being the shortest row's length. Cells are moved, not
// rebuilt, so a host may rotate its own objects.
template <class Cell>
std::vector<std::vector<Cell>> rotateQuarterTurns(std::vector<std::vector<Cell>> rows,
                                                  std::int64_t turns) {
    // After one turn the pattern is rectangular, so further turns repeat every four.
    const std::int64_t needed = 1 + (turns - 1) % 4;
    for (std::int64_t t = 0; t < needed; ++t) {
        std::size_t cols = rows.empty() ? 0 : rows.front().size();
        for (const auto& row : rows) cols = std::min(cols, row.size());
        std::vector<std::vector<Cell>> turned(cols);
        for (std::size_t i = 0; i < cols; ++i) {
            turned[i].reserve(rows.size());
            for (auto& row : rows) turned[i].push_back(std::move(row[cols - 1 - i]));
        }
        rows = std::move(turned);
    }
    return rows;
}

// The surface CSV grid (integers, one row per line, a blank line an empty row) written to
// `outputPath` as the text of a list of integer rows. The whole input is read and converted
// before the output is opened, so a failure leaves the output untouched. The input must be a
// regular file (OSError otherwise, before anything is read).
void convertCsv(const std::string& inputPath, const std::string& outputPath);
// The same for an input of at most `maxInputBytes`; false, with nothing written, for a longer
// one.
bool convertCsvWithin(const std::string& inputPath, const std::string& outputPath,
                      std::size_t maxInputBytes);

}  // namespace orv::drivers::surface
