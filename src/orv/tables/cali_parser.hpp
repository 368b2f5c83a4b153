#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orv/base/ret_type.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/value.hpp"
#include "orv/tables/comdata_rows.hpp"

// The calibration table's CSV rows and the tree they build (see CalibrationTableManager).
namespace orv::tables {

// Boards, beamformer ICs per board, channels per IC: the unit's RF layout.
struct RfLayout {
    std::int64_t boards = 0;
    std::int64_t icsPerBoard = 0;
    std::int64_t channelsPerIc = 0;
};

// `a, b, c = rf_layout()`, with integer counts; the host's unpacking errors otherwise.
RfLayout unpackLayout(const Value& v);

// What a table is checked against, and where its messages go.
struct CaliCheck {
    const Value& sn;
    const Value& freq;
    std::string_view verLimit;
    const log::Logger& logger;
};

// Reads every row of `text` into `table` (a dict) and answers the outcome: OK, the failed
// header check's result, or ERROR_BF_CALI_PARSE "cali file is broken" without an END row.
// The entries of DATA rows are queued in `comData` for the step mappings made in `table`.
// A cell that does not convert, a missing cell or level, or a leaf given twice throws;
// `table` and `comData` then keep what was stored before. `label` names the source in the
// "parsing done" line.
RetType readCaliRows(std::string_view text, Value& table, ComDataRows& comData,
                     const RfLayout& layout, const CaliCheck& check, std::string_view label);

// The header check: version (plain text order), serial number, centre frequency. Throws
// when an entry is missing or the frequency is not a number.
RetType basicCheck(const Value& table, const CaliCheck& check);

// Stores `value` under `key` unless a non-null entry exists; an existing entry may only be
// "ensured" with a mapping. Failures are logged and rethrown as "__updateDict exception".
void updateDict(Value& src, const Value& key, Value value, const log::Logger& logger);

// The data key of one channel at one gain/phase point: "<channel>_<int(gain*10)>_<phase>".
std::string channelGainPhase(std::string_view channel, double gainDb, std::string_view phase);
// str(int(gain * 10)) of a number (int, bool, IntEnum member, float) at any size; int()'s
// errors for NaN and the infinities, TypeError for anything else.
std::string tenthsText(double gain);
std::string tenthsText(const Value& gain);

}  // namespace orv::tables
