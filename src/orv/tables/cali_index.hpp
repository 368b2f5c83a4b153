#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orv/pysem/value.hpp"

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
    std::size_t operator()(const ComDataKey& k) const noexcept {
        std::size_t h = std::hash<std::int64_t>{}(k.channel);
        h = h * 1000003u ^ std::hash<std::int64_t>{}(k.gainTenths);
        return h * 1000003u ^ std::hash<std::int64_t>{}(k.phase);
    }
};

// "<channel>_<gain tenths>_<phase>", the text form the table holds.
std::string comDataKeyText(const ComDataKey& key);

// float(bound) for a range comparison, with the host's refusal of a non-number bound
// (`reversed` names the >= comparison in the message).
double rangeBound(const Value& bound, bool reversed);

// The number of a COM step from its name: int() of the text after "COM_" (of the whole
// text without that prefix); ValueError for a name int() refuses.
std::int64_t comStepNumber(const Value& stepName);

// A COM step is chosen by the sum over its records of the gain difference plus a tenth of
// the phase difference.
constexpr double kPhaseDifferenceWeight = 0.1;

// A calibration record, [gain step, phase step, gain difference, phase difference, ...], with
// what it adds to its COM step's sum worked out once, where both differences are numbers:
// the steps covering an IC are summed on every steering call.
struct ComRecord {
    const Value* value;
    bool plain;     // whether `weight` was worked out (else only `value` holds the differences)
    double weight;  // gain difference + kPhaseDifferenceWeight * phase difference

    static ComRecord of(const Value& record);
};

// Values by record key in one open-addressed array kept at most half full: a lookup hashes
// once and probes neighbouring slots of one block of memory, with no division and no node to
// follow.
template <class T>
class ComKeyTable {
public:
    void reserve(std::size_t count) {
        std::size_t capacity = 8;
        while (capacity < 2 * count) capacity *= 2;
        if (capacity <= slots_.size()) return;
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
        size_ = 0;
        for (const Slot& slot : old) {
            if (slot.used) insert(slot.key, slot.value);
        }
    }
    // The first value under a key stays.
    void insert(const ComDataKey& key, const T& value) {
        if (2 * (size_ + 1) > slots_.size()) reserve(size_ + 1);
        Slot& slot = slots_[slotOf(key, hashOf(key))];
        if (slot.used) return;
        slot = Slot{key, value, true};
        ++size_;
    }
    // Inline: a steering call looks up a few dozen keys in each of several steps. A key
    // looked up in several tables is hashed once (hashOf) and found with its hash.
    const T* find(const ComDataKey& key) const { return find(key, hashOf(key)); }
    T* find(const ComDataKey& key) { return const_cast<T*>(std::as_const(*this).find(key)); }
    const T* find(const ComDataKey& key, std::uint64_t hash) const {
        if (slots_.empty()) return nullptr;
        const Slot& slot = slots_[slotOf(key, hash)];
        return slot.used ? &slot.value : nullptr;
    }
    static std::uint64_t hashOf(const ComDataKey& key) {
        std::uint64_t h = static_cast<std::uint64_t>(ComDataKeyHash{}(key));
        h ^= h >> 31;
        h *= 0x9E3779B97F4A7C15u;
        return h ^ (h >> 29);
    }
    std::size_t size() const { return size_; }
    // Every key and value, in no particular order.
    template <class Visit>
    void forEach(Visit&& visit) const {
        for (const Slot& slot : slots_) {
            if (slot.used) visit(slot.key, slot.value);
        }
    }

private:
    struct Slot {
        ComDataKey key;
        T value;
        bool used = false;
    };
    std::size_t slotOf(const ComDataKey& key, std::uint64_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = static_cast<std::size_t>(hash) & mask;
        while (slots_[i].used && !(slots_[i].key == key)) i = (i + 1) & mask;
        return i;
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

using ComRecordTable = ComKeyTable<ComRecord>;

class ComDataLevel {
public:
    // Moved only: the index by key points into the steps' tables.
    ComDataLevel() = default;
    ComDataLevel(const ComDataLevel&) = delete;
    ComDataLevel& operator=(const ComDataLevel&) = delete;
    ComDataLevel(ComDataLevel&&) = default;
    ComDataLevel& operator=(ComDataLevel&&) = default;

    struct Step {
        const Value* name;                   // the COMSTEPDR key
        std::optional<std::int64_t> number;  // comStepNumber(name), where int() takes it
        double low;                          // float(range[1])
        double high;                         // float(range[0])
        ComRecordTable records;              // no None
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
    static const ComRecord* record(const Step& step, const ComDataKey& key) {
        return step.records.find(key);
    }
    // The records under one key in every step, in the order of steps(): null where a step
    // has none. The steps covering an IC are then searched for a channel's key with one probe.
    struct KeyRecords {
        const ComRecord* const* byStep;  // null when no step has the key
        bool plainInEveryStep;           // no null among them, and each record plain
    };
    // `hash` is ComRecordTable::hashOf(key).
    KeyRecords recordsByStep(const ComDataKey& key, std::uint64_t hash) const {
        const Row* row = rowOf_.find(key, hash);
        if (!row) return {nullptr, false};
        return {byStep_.data() + row->first, row->stepsNotPlain == 0};
    }
    std::size_t indexOf(const Step& step) const {
        return static_cast<std::size_t>(&step - steps_.data());
    }

private:
    void indexByKey();

    struct Row {
        std::size_t first;          // of its steps_.size() entries in byStep_
        std::size_t stepsNotPlain;  // how many of them hold no plain record (counted down)
    };

    std::vector<Step> steps_;
    ComKeyTable<Row> rowOf_;
    std::vector<const ComRecord*> byStep_;  // into the steps' own tables, which no longer grow
};

// The records the candidate COM steps gave one IC's channels: per step, in channel order,
// each channel whose record is found. One flat list for all steps, so that a buffer kept
// between calls is filled again without allocating.
class StepCandidates {
public:
    struct Step {
        const Value* name;
        std::optional<std::int64_t> number;  // known in advance, or read from the name
        std::size_t first;                   // where its records start in records()
        std::size_t count;
    };

    void clear() {
        steps_.clear();
        records_.clear();
    }
    void addStep(const Value& name, std::optional<std::int64_t> number) {
        steps_.push_back(Step{&name, number, records_.size(), 0});
    }
    // A record of the step added last.
    void addRecord(const ComRecord& record) {
        records_.push_back(record);
        ++steps_.back().count;
    }

    const std::vector<Step>& steps() const { return steps_; }
    std::span<const ComRecord> recordsOf(const Step& step) const {
        return std::span<const ComRecord>(records_).subspan(step.first, step.count);
    }

private:
    std::vector<Step> steps_;
    std::vector<ComRecord> records_;
};

// The levels built so far for one table; forgets them all when the table changes.
class ComDataIndex {
public:
    // The level, built on first use; none when it cannot be read plainly.
    const ComDataLevel* level(const Value& table, std::int64_t board, const std::string& mode,
                              std::int64_t chip, const std::function<void(const Dict&)>& fillStep);
    // repr() of a record or a step name of these levels, made on first use: debug lines show
    // the same ones call after call.
    const std::string& recordText(const Value& record);
    void clear() {
        levels_.clear();
        recordTexts_.clear();
    }

private:
    struct Entry {
        std::int64_t board;
        std::string mode;
        std::int64_t chip;
        std::optional<ComDataLevel> level;
    };
    std::deque<Entry> levels_;  // views handed out stay where they are as levels are added
    std::unordered_map<const Value*, std::string> recordTexts_;
};

}  // namespace orv::tables
