#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "orv/tables/cali_index.hpp"

namespace orv::tables {
class CalibrationTableManager;
}  // namespace orv::tables

namespace orv::drivers::quarn {

// The typed calibration levels of one RF mode's boards, kept between steering calls: asking
// the manager for each board on every call costs more than the rest of a lookup. They are
// kept only as long as the manager's table revision is the one they were handed out under,
// so a level is never read after its table was replaced, edited or read again.
class KeptLevels {
public:
    // The levels of boards 1..`boards` (chip 1) of `mode`; empty when one board has no typed
    // view. The caller keeps the manager's hold() while it reads them.
    std::span<const tables::ComDataLevel* const> of(tables::CalibrationTableManager& cali,
                                                    const std::string& mode, std::int64_t boards);

private:
    std::uint64_t revision_ = 0;  // no table has revision 0
    std::string mode_;
    std::vector<const tables::ComDataLevel*> levels_;  // board 1 first
};

}  // namespace orv::drivers::quarn
