/*
 * Serves the calibration levels of a mode's boards from a kept list, refilled when the table
 * revision or mode changes or more boards are wanted than are kept.
 */
#include "orv/drivers/quarn/quarn_kept_levels.hpp"

#include <algorithm>

#include "orv/tables/cali_manager.hpp"

namespace orv::drivers::quarn {

std::span<const tables::ComDataLevel* const> KeptLevels::of(tables::CalibrationTableManager& cali,
                                                            const std::string& mode,
                                                            std::int64_t boards) {
    const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(boards, 0));
    const bool kept =
        revision_ == cali.tableRevision() && mode_ == mode && levels_.size() >= wanted;
    if (!kept) {
        // Reset first, so a refill that stops early cannot leave a matching revision behind.
        revision_ = 0;
        levels_.clear();
        for (std::int64_t board = 1; board <= boards; ++board) {
            const tables::ComDataLevel* level = cali.comDataLevel(board, mode, 1);
            if (!level) {
                levels_.clear();
                return {};
            }
            levels_.push_back(level);
        }
        mode_ = mode;
        revision_ = cali.tableRevision();
    }
    // A longer list also serves smaller requests: with four boards kept, asking for two returns
    // the first two.
    return std::span<const tables::ComDataLevel* const>(levels_).first(wanted);
}

}  // namespace orv::drivers::quarn
