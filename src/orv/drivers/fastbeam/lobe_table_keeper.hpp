#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orv/base/ret_type.hpp"
#include "orv/drivers/fastbeam/lobe_shapes.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/keeps_host_objects.hpp"
#include "orv/pysem/value.hpp"

namespace orv::drivers::fastbeam {

// How a keeper makes entries of one kind: a C++ entry class, or (through the binding) a
// host class derived from BasePattern.
class PatternKind {
public:
    virtual ~PatternKind() = default;
    virtual std::string name() const = 0;
    // "module.Class", as results carrying an entry name it.
    virtual std::string qualifiedName() const = 0;
    virtual std::shared_ptr<BasePattern> create(std::int64_t id) const = 0;
    // Fails with KeyError, TypeError or ValueError on a record it cannot use.
    virtual std::shared_ptr<BasePattern> fromDict(const Value& data) const = 0;
};

template <class P>
class NativePatternKind : public PatternKind {
public:
    std::string name() const override { return P::kTypeName; }
    std::string qualifiedName() const override {
        return std::string("orvcore.qexdev.modules.lobe_shapes.") + P::kTypeName;
    }
    std::shared_ptr<BasePattern> create(std::int64_t id) const override {
        return P::create(Value(id));
    }
    std::shared_ptr<BasePattern> fromDict(const Value& data) const override {
        return P::fromDict(data);
    }
};

template <class P>
std::shared_ptr<const PatternKind> patternKind() {
    static constinit const OnFirstUse<std::shared_ptr<const PatternKind>> kind{[] {
        return std::shared_ptr<const PatternKind>(std::make_shared<const NativePatternKind<P>>());
    }};
    return *kind;
}

// The in-memory fast-beam tables of one driver: phase (FBS) entries by id, and gain (TDBS)
// entries by RF mode and id. Getters hand out the live entries, so a change made on one is
// the table's content; the keeper does no device I/O.
//
// Threads may share a keeper: every operation takes the keeper's (recursive) lock, and every
// entry the keeper holds reads and writes its fields under that same lock, so an entry a
// getter handed out stays guarded after the getter returned. The lock may be held while a
// host entry type runs or a line is logged (both may need the host's interpreter lock), so a
// host waits for it only with its own lock released.
class LobeTableKeeper : public KeepsHostObjects {
public:
    using Table = std::map<std::int64_t, std::shared_ptr<BasePattern>>;

    // Counts are converted as ids are (a real number, truncated).
    LobeTableKeeper(const Value& max_fbs_beam_cnt, const Value& max_tdbs_beam_cnt,
                    std::shared_ptr<const PatternKind> fbs_pattern = nullptr,
                    std::shared_ptr<const PatternKind> tdbs_pattern = nullptr,
                    bool is_web_mode = false);
    virtual ~LobeTableKeeper() = default;

    // Resets every FBS entry and the TDBS entries of the listed modes to their defaults.
    void initializeBeamTable(const ValueList& mode_list);

    // RetData: the live entry, made on first access; ERROR_BF_BEAM for a missing layout or an
    // id out of range (TDBS ids answer ERROR_BF_GAIN).
    RetType getFBSBeamPattern(const Value& fbs_id);
    // The stored entries themselves, made on first access, for code that walks whole tables
    // (an upload reads 640 of them); null for a missing layout or an id out of range.
    std::shared_ptr<BasePattern> fbsEntry(std::int64_t id);
    std::shared_ptr<BasePattern> tdbsEntry(const Value& mode, std::int64_t id);
    // The entry's update_element; its range refusal answers ERROR_BF_BEAM / ERROR_BF_GAIN.
    RetType setFBSBeamPattern(const Value& fbs_id, const Dict& element_kwargs);
    RetType getTDBSBeamPattern(const Value& mode, const Value& tdbs_id);
    RetType setTDBSBeamPattern(const Value& mode, const Value& tdbs_id, const Dict& element_kwargs);
    // Single entries as dict records and back; a refused record answers ERROR_BF_PHASE /
    // ERROR_BF_GAIN "Failed to deserialize beam: ..." and leaves the table as it was.
    RetType serializeFBS(const Value& fbs_id);
    RetType deserializeFBS(const Value& fbs_id, const Value& data);
    RetType serializeTDBS(const Value& mode, const Value& tdbs_id);
    RetType deserializeTDBS(const Value& mode, const Value& tdbs_id, const Value& data);

    // Takes `fbs` and `tdbs` (RF mode -> table) as its whole tables, as a copy of a keeper is
    // restored: each entry no keeper guards yet becomes guarded by this keeper's lock
    // (BasePattern::guardWith).
    void adoptTables(Table fbs, std::vector<std::pair<Value, Table>> tdbs);

    // New dictionaries over the live entries: id -> FBS entry, and RF mode -> (id -> TDBS
    // entry), in the tables' own order.
    Value fbsTableView() const;
    Value tdbsTableView() const;

    std::int64_t maxFbsBeamCnt() const { return maxFbs_; }
    std::int64_t maxTdbsBeamCnt() const { return maxTdbs_; }
    bool isWebMode() const { return isWebMode_; }
    const std::shared_ptr<const PatternKind>& fbsPattern() const { return fbsKind_; }
    const std::shared_ptr<const PatternKind>& tdbsPattern() const { return tdbsKind_; }
    // The RF modes a preset builds tables for (and an upload walks); empty on the generic
    // keeper.
    const ValueList& modeList() const { return modeList_; }
    const log::Logger& logger() const { return logger_; }
    // Held by code that walks whole tables (an upload, a save), so it reads them as they
    // stood at one moment.
    [[nodiscard]] std::unique_lock<EntryLock> hold() const {
        return std::unique_lock<EntryLock>(*lock_);
    }

    // A host's entry types and the entries made of them; nothing is dropped (they are the
    // tables' content: a cycle through an entry is broken at the host's entry object).
    void walkKept(KeptWalk& walk) const override;

protected:
    void setLoggerName(std::string name) { logger_ = log::Logger(std::move(name)); }
    void setModeList(ValueList modes) { modeList_ = std::move(modes); }

private:
    Table* findModeTable(const Value& mode);
    Table& modeTable(const Value& mode);
    // The stored entry of `id` in the table `tableOf(make)` names (null when there is none and
    // `make` is false), made by `kind` and stored on first access.
    template <class TableOf>
    std::shared_ptr<BasePattern> storedEntry(TableOf tableOf, const PatternKind& kind,
                                             std::int64_t id);
    // A new entry of `kind` for this keeper's tables, guarded by the keeper's lock.
    std::shared_ptr<BasePattern> adopted(std::shared_ptr<BasePattern> entry) const;
    Table freshTable(const PatternKind& kind, std::int64_t count) const;
    // The entry's result, or the refusal of a missing layout or an id out of range.
    // `id` whole as given (int() of it): compared through its nearest int64, printed whole.
    std::optional<RetType> refuseFbs(const Value& id) const;
    std::optional<RetType> refuseTdbs(const Value& id) const;
    static Value entryValue(const PatternKind& kind, std::shared_ptr<BasePattern> entry);
    static Value tableView(const Table& table, const std::shared_ptr<const PatternKind>& kind);

    std::shared_ptr<EntryLock> lock_ = std::make_shared<EntryLock>();
    log::Logger logger_{"BeamMgr"};
    std::int64_t maxFbs_;
    Table fbsTable_;
    std::shared_ptr<const PatternKind> fbsKind_;
    std::int64_t maxTdbs_;
    std::vector<std::pair<Value, Table>> tdbsTables_;
    std::shared_ptr<const PatternKind> tdbsKind_;
    bool isWebMode_;
    ValueList modeList_;
};

// The dual-polarisation beamformer's keeper: 512 phase ids, 64 gain ids for each of TX and
// RX, every entry built at construction.
class QuarnCoraLobeTableKeeper : public LobeTableKeeper {
public:
    explicit QuarnCoraLobeTableKeeper(bool is_web_mode = false);
};

}  // namespace orv::drivers::fastbeam
