#include "orv/drivers/fastbeam/lobe_table_keeper.hpp"

#include "orv/base/stop.hpp"
#include "orv/drivers/fastbeam/number_args.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/kept_walk.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::fastbeam {

namespace {

constexpr const char* kNoFbsLayout = "FBS layout is not configured for this device";
constexpr const char* kNoTdbsLayout = "TDBS layout is not configured for this device";

// An integer names its RF mode; anything else keys a table as given.
// A record that is no dict is the caller's error, raised like a wrong id, not a refused record.
void requireRecord(const Value& data) {
    if (!data.isDict()) throw TypeError("data must be a dict, not '" + data.typeName() + "'");
}

Value rfModeOf(const Value& mode) {
    if (!mode.isInt() && !mode.isBool()) return mode;
    const std::int64_t n = pysem::clampedInt(mode);
    if (!EnumTraits<RFMode>::type().hasValue(n)) {
        throw ValueError(pysem::str(mode) + " is not a valid RFMode");
    }
    return Value(static_cast<RFMode>(n));
}

// 0 <= id < count for an id of any size.
bool isIdBelow(const Value& id, std::int64_t count) {
    const std::int64_t n = pysem::clampedInt(id);
    return n >= 0 && n < count;
}

template <class Update>
RetType applyUpdate(RetCode refusal, Update&& update) {
    try {
        update();
    } catch (const ValueError& e) {
        return RetType(refusal, e.what());
    } catch (const IndexError& e) {
        return RetType(refusal, e.what());
    }
    return RetType();
}

// Missing fields, wrong kinds and refused values come back as results; the tables stay.
std::shared_ptr<BasePattern> rebuild(const PatternKind& kind, const Value& data, RetCode refusal,
                                     std::optional<RetType>& failure) {
    auto fail = [&](const char* what) {
        failure = RetType(refusal, std::string("Failed to deserialize beam: ") + what);
        return nullptr;
    };
    try {
        return kind.fromDict(data);
    } catch (const KeyError& e) {
        return fail(e.what());
    } catch (const TypeError& e) {
        return fail(e.what());
    } catch (const ValueError& e) {
        return fail(e.what());
    }
}

}  // namespace

LobeTableKeeper::LobeTableKeeper(const Value& max_fbs_beam_cnt, const Value& max_tdbs_beam_cnt,
                                 std::shared_ptr<const PatternKind> fbs_pattern,
                                 std::shared_ptr<const PatternKind> tdbs_pattern, bool is_web_mode)
    : maxFbs_(integralArg(max_fbs_beam_cnt, "max_fbs_beam_cnt")),
      fbsKind_(std::move(fbs_pattern)),
      maxTdbs_(integralArg(max_tdbs_beam_cnt, "max_tdbs_beam_cnt")),
      tdbsKind_(std::move(tdbs_pattern)),
      isWebMode_(is_web_mode) {}

std::shared_ptr<BasePattern> LobeTableKeeper::adopted(std::shared_ptr<BasePattern> entry) const {
    entry->guardWith(lock_);
    return entry;
}

LobeTableKeeper::Table LobeTableKeeper::freshTable(const PatternKind& kind,
                                                   std::int64_t count) const {
    Table fresh;
    for (std::int64_t id = 0; id < count; ++id) fresh.emplace(id, adopted(kind.create(id)));
    return fresh;
}

void LobeTableKeeper::adoptTables(Table fbs, std::vector<std::pair<Value, Table>> tdbs) {
    for (auto& [id, entry] : fbs) adopted(entry);
    for (auto& [mode, table] : tdbs) {
        for (auto& [id, entry] : table) adopted(entry);
    }
    const auto held = hold();
    fbsTable_.swap(fbs);
    tdbsTables_.swap(tdbs);
}

// The new tables are built before the lock is taken and the lines logged after it is let go:
// readers wait only for the swap.
void LobeTableKeeper::initializeBeamTable(const ValueList& mode_list) {
    if (fbsKind_) {
        Table fresh = freshTable(*fbsKind_, maxFbs_);
        {
            const auto held = hold();
            fbsTable_.swap(fresh);
        }
        logger_.info("Initialized FBS beam table with {}", fbsKind_->name());
    }
    if (tdbsKind_) {
        for (const Value& mode : mode_list) {
            stopPoint();  // a caller's list may be long: Ctrl-C ends it between modes
            Table fresh = freshTable(*tdbsKind_, maxTdbs_);
            const auto held = hold();
            modeTable(mode).swap(fresh);
        }
        logger_.info("Initialized TDBS beam table with {}", tdbsKind_->name());
    }
}

LobeTableKeeper::Table* LobeTableKeeper::findModeTable(const Value& mode) {
    for (auto& [key, table] : tdbsTables_) {
        if (key == mode) return &table;
    }
    return nullptr;
}

LobeTableKeeper::Table& LobeTableKeeper::modeTable(const Value& mode) {
    if (Table* table = findModeTable(mode)) return *table;
    return tdbsTables_.emplace_back(mode, Table{}).second;
}

// The entry is made without the keeper's lock: a host's entry type's create() is the
// application's code. A thread that made one in vain (another stored its own meanwhile) lets
// it go after the lock.
template <class TableOf>
std::shared_ptr<BasePattern> LobeTableKeeper::storedEntry(TableOf tableOf, const PatternKind& kind,
                                                          std::int64_t id) {
    {
        const auto held = hold();
        if (Table* table = tableOf(false)) {
            if (auto it = table->find(id); it != table->end()) return it->second;
        }
    }
    std::shared_ptr<BasePattern> made = adopted(kind.create(id));
    const auto held = hold();
    return tableOf(true)->try_emplace(id, made).first->second;
}

std::optional<RetType> LobeTableKeeper::refuseFbs(const Value& id) const {
    if (!fbsKind_) return RetType(RetCode::ERROR_BF_BEAM, kNoFbsLayout);
    if (!isIdBelow(id, maxFbs_)) {
        return RetType(RetCode::ERROR_BF_BEAM, "Invalid FBS beam id: " + pysem::str(id));
    }
    return std::nullopt;
}

std::optional<RetType> LobeTableKeeper::refuseTdbs(const Value& id) const {
    if (!isIdBelow(id, maxTdbs_)) {
        return RetType(RetCode::ERROR_BF_GAIN, "Invalid TDBS beam id: " + pysem::str(id));
    }
    return std::nullopt;
}

Value LobeTableKeeper::entryValue(const PatternKind& kind, std::shared_ptr<BasePattern> entry) {
    return Value::object(std::move(entry), kind.qualifiedName());
}

Value LobeTableKeeper::tableView(const Table& table,
                                 const std::shared_ptr<const PatternKind>& kind) {
    Dict view;
    if (!kind) return Value(std::move(view));  // no layout, so nothing was ever stored
    view.reserve(table.size());
    for (const auto& [id, entry] : table) view.set(Value(id), entryValue(*kind, entry));
    return Value(std::move(view));
}

Value LobeTableKeeper::fbsTableView() const {
    const auto held = hold();
    return tableView(fbsTable_, fbsKind_);
}

Value LobeTableKeeper::tdbsTableView() const {
    const auto held = hold();
    Dict view;
    for (const auto& [mode, table] : tdbsTables_) view.set(mode, tableView(table, tdbsKind_));
    return Value(std::move(view));
}

std::shared_ptr<BasePattern> LobeTableKeeper::fbsEntry(std::int64_t id) {
    if (refuseFbs(Value(id))) return nullptr;
    return storedEntry([this](bool) { return &fbsTable_; }, *fbsKind_, id);
}

std::shared_ptr<BasePattern> LobeTableKeeper::tdbsEntry(const Value& mode, std::int64_t id) {
    if (!tdbsKind_ || refuseTdbs(Value(id))) return nullptr;
    const Value rf_mode = rfModeOf(mode);
    // A mode's table is made only once its entry is, so a failure adds no empty table.
    return storedEntry(
        [&](bool make) { return make ? &modeTable(rf_mode) : findModeTable(rf_mode); }, *tdbsKind_,
        id);
}

RetType LobeTableKeeper::getFBSBeamPattern(const Value& fbs_id) {
    const Value id = wholeArg(fbs_id, "fbs_id");
    if (auto refusal = refuseFbs(id)) return *refusal;
    return RetType(RetCode::OK, std::nullopt, entryValue(*fbsKind_, fbsEntry(id.asInt())));
}

RetType LobeTableKeeper::getTDBSBeamPattern(const Value& mode, const Value& tdbs_id) {
    const Value id = wholeArg(tdbs_id, "tdbs_id");
    if (!tdbsKind_) return RetType(RetCode::ERROR_BF_BEAM, kNoTdbsLayout);
    const Value rf_mode = rfModeOf(mode);
    if (auto refusal = refuseTdbs(id)) return *refusal;
    return RetType(RetCode::OK, std::nullopt,
                   entryValue(*tdbsKind_, tdbsEntry(rf_mode, id.asInt())));
}

// The entry's own update holds the lock guarding its fields (the keeper's, once stored), so a
// walk over the tables sees it whole; a host's entry type's update runs under no lock.
RetType LobeTableKeeper::setFBSBeamPattern(const Value& fbs_id, const Dict& element_kwargs) {
    RetType got = getFBSBeamPattern(fbs_id);
    if (!got.ok()) return got;
    auto entry = got.data.asNative<BasePattern>();
    return applyUpdate(RetCode::ERROR_BF_BEAM, [&] { entry->updateElement(element_kwargs); });
}

RetType LobeTableKeeper::setTDBSBeamPattern(const Value& mode, const Value& tdbs_id,
                                            const Dict& element_kwargs) {
    RetType got = getTDBSBeamPattern(mode, tdbs_id);
    if (!got.ok()) return got;
    auto entry = got.data.asNative<BasePattern>();
    return applyUpdate(RetCode::ERROR_BF_GAIN, [&] { entry->updateElement(element_kwargs); });
}

RetType LobeTableKeeper::serializeFBS(const Value& fbs_id) {
    RetType got = getFBSBeamPattern(fbs_id);
    if (!got.ok()) return got;
    return RetType(RetCode::OK, std::nullopt, got.data.asNative<BasePattern>()->serialize());
}

RetType LobeTableKeeper::serializeTDBS(const Value& mode, const Value& tdbs_id) {
    RetType got = getTDBSBeamPattern(mode, tdbs_id);
    if (!got.ok()) return got;
    return RetType(RetCode::OK, std::nullopt, got.data.asNative<BasePattern>()->serialize());
}

// The id is tested as the getters test it: an entry stored out of range could never be read
// back nor reach an upload.
RetType LobeTableKeeper::deserializeFBS(const Value& fbs_id, const Value& data) {
    const Value id = wholeArg(fbs_id, "fbs_id");
    requireRecord(data);
    if (!fbsKind_) return RetType(RetCode::ERROR_BF_PHASE, kNoFbsLayout);
    if (auto refusal = refuseFbs(id)) return RetType(RetCode::ERROR_BF_PHASE, *refusal->msg);
    std::optional<RetType> failure;
    auto entry = rebuild(*fbsKind_, data, RetCode::ERROR_BF_PHASE, failure);
    if (!entry) return *failure;
    const auto held = hold();
    fbsTable_[id.asInt()] = adopted(std::move(entry));
    return RetType();
}

// The mode is taken as the getters take it, so an integer mode keys the same table the
// uploads read.
RetType LobeTableKeeper::deserializeTDBS(const Value& mode, const Value& tdbs_id,
                                         const Value& data) {
    const Value id = wholeArg(tdbs_id, "tdbs_id");
    requireRecord(data);
    if (!tdbsKind_) return RetType(RetCode::ERROR_BF_GAIN, kNoTdbsLayout);
    const Value rf_mode = rfModeOf(mode);
    if (auto refusal = refuseTdbs(id)) return *refusal;
    std::optional<RetType> failure;
    auto entry = rebuild(*tdbsKind_, data, RetCode::ERROR_BF_GAIN, failure);
    if (!entry) return *failure;
    const auto held = hold();
    modeTable(rf_mode)[id.asInt()] = adopted(std::move(entry));
    return RetType();
}

QuarnCoraLobeTableKeeper::QuarnCoraLobeTableKeeper(bool is_web_mode)
    : LobeTableKeeper(512, 64, patternKind<QuarnCoraFBSPattern>(),
                      patternKind<QuarnCoraTDBSPattern>(), is_web_mode) {
    setModeList({Value(RFMode::TX), Value(RFMode::RX)});
    setLoggerName("BeamMgr.QuarnCora");
    initializeBeamTable(modeList());
}

void LobeTableKeeper::walkKept(KeptWalk& walk) const {
    std::unique_lock held(*lock_, std::try_to_lock);
    if (!held) return;
    walk.part(fbsKind_);
    walk.part(tdbsKind_);
    for (const auto& [id, entry] : fbsTable_) walk.part(entry);
    for (const auto& [mode, table] : tdbsTables_) {
        for (const auto& [id, entry] : table) walk.part(entry);
    }
}

}  // namespace orv::drivers::fastbeam
