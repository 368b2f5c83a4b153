#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "orv/base/value.hpp"

// A typed view of the calibration records of one (board, RF mode, chip) level, so that a
// driver steering many times a second neither builds nor hashes a text key per record. It
// points into the table it was built from: the manager drops it whenever that table is
// replaced.
namespace orv::tables {

// The record key of one channel: channel number, gain in tenths of a dB, snapped phase.
struct ComDataKey {
    std::int64_t channel;
    std::int64_t gainTenths;
    std::int64_t phase;
    bool operator==(const ComDataKey&) const = default;
};

struct ComDataKeyHash {
    std::size_t operator()(const ComDataKey& k) const noexcept;
};

// "<channel>_<gain tenths>_<phase>", the text form the table holds.
std::string comDataKeyText(const ComDataKey& key);

// float(bound) for a range comparison, with the host's refusal of a non-number bound
// (`reversed` names the >= comparison in the message).
double rangeBound(const Value& bound, bool reversed);

class ComDataLevel {
public:
    struct Step {
        const Value* name;                                                     // the COMSTEPDR key
        double low;                                                            // float(range[1])
        double high;                                                           // float(range[0])
        std::unordered_map<ComDataKey, const Value*, ComDataKeyHash> records;  // no None
    };

    // Fills every step mapping it reads through `fillStep` first (the table keeps DATA rows
    // queued until then). Empty when the level cannot be read plainly: a missing or odd
    // level, a range that is not two numbers, a COMSTEPDR step without its DATA mapping.
    static std::optional<ComDataLevel> build(const Value& table, std::int64_t board,
                                             const std::string& mode, std::int64_t chip,
                                             const std::function<void(const Dict&)>& fillStep);

    const std::vector<Step>& steps() const { return steps_; }
    // The record under `key` in `step`, or none when absent or None.
    static const Value* find(const Step& step, const ComDataKey& key);

private:
    std::vector<Step> steps_;
};

// The records one COM step gave for an IC's channels, in channel order; a channel whose
// record is missing has none here.
struct StepRecords {
    const Value* step;
    std::vector<const Value*> records;
};

// The levels built so far for one table; forgets them all when the table changes.
class ComDataIndex {
public:
    // The level, built on first use; none when it cannot be read plainly.
    const ComDataLevel* level(const Value& table, std::int64_t board, const std::string& mode,
                              std::int64_t chip, const std::function<void(const Dict&)>& fillStep);
    void clear() { levels_.clear(); }

private:
    struct Entry {
        std::int64_t board;
        std::string mode;
        std::int64_t chip;
        std::optional<ComDataLevel> level;
    };
    std::deque<Entry> levels_;  // views handed out stay where they are as levels are added
};

}  // namespace orv::tables
