#pragma once

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "orv/base/enums.hpp"
#include "orv/base/ret_type.hpp"
#include "orv/base/stoppable_mutex.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/keeps_host_objects.hpp"
#include "orv/pysem/value.hpp"
#include "orv/tables/cali_manager.hpp"
#include "orv/tables/cali_parser.hpp"
#include "orv/tables/table_enums.hpp"

namespace orv::tables {

// A hosting application's table callback, called with keyword arguments only (`func_name`
// first). Operations that hand a request to it touch no file.
using HostCallback = std::function<RetType(const Dict& kwargs)>;

// The device's checks: (mode, gain_db, theta, phi, polar), whose OK result carries the three
// values to store, and (mode, board_idx, gains, common gain), of which only the code counts.
// A check that throws is an abnormal failure, not a refusal.
using BeamCheckFn =
    std::function<RetType(const Value& mode, const Value& gainDb, const Value& theta,
                          const Value& phi, const Value& polar)>;
using IcGainCheckFn = std::function<RetType(const Value& mode, const Value& boardIdx,
                                            const Value& gains, const Value& commonGain)>;

struct BeamChecks {
    BeamCheckFn beam;
    IcGainCheckFn icGain;
};

// A load's answer with the table it loaded as the manager holds it: read-only, and shared
// until the holder lets it go (an edit meanwhile works on a copy of its own). A caller that
// converts the table needs no copy of it. `table` is null where `result` carries its data.
struct SharedLoad {
    RetType result;
    std::shared_ptr<const Value> table;
};

// The text a loaded table was read from, for the load's write-back; `asRead` where the table
// is what the text holds (not upgraded, no key named twice in an object).
struct ReadText {
    std::string text;
    bool asRead = false;
};

// The beam table of one beamformer unit at its current operating frequency and antenna kit:
// one JSON document per unit, frequency and kit in the folder "BeamTable" of the files
// directory, or, in web mode, whatever the hosting application's callbacks keep.
//
// The operations with a leading underscore in the Python API carry none here.
//
// Every public operation takes the manager's own (recursive) lock to read or change its
// state, so a driver on one thread and a host on another, C++ or Python, never see a
// half-loaded table; state getters return copies taken under it. The device's checks and the
// host's callbacks are the application's code and run without it: an edit reads under the
// lock, checks, and stores under the lock again, planned anew where the table changed
// meanwhile.
class BeamPatternTableManager : public KeepsHostObjects {
public:
    // `rfLayout` answers (boards, ICs per board, channels per IC); it is called once.
    BeamPatternTableManager(Value sn, Value devtype, Value numBeam, const RfLayoutFn& rfLayout,
                            std::optional<BeamChecks> checks, bool isWebMode = false);

    // ---- current frequency, kit and table file (beam_manager.cpp) ----------------------
    void updateFreq(Value freq, Value dr, Value comDr, Value eleDr);
    void updateTessel(Value kitName);
    RetType load(const Value& freq, const Value& tessel = Value(""),
                 const HostCallback& callback = {});
    SharedLoad loadShared(const Value& freq, const Value& tessel = Value(""),
                          const HostCallback& callback = {});

    // ---- defaults and saving (beam_defaults.cpp) ----------------------------------------
    RetType generateDefaultBeamTableFile();
    // Fills `beam` in place; keys it does not set stay as they were.
    void generateDefaultBeam(Dict& beam, BeamType type, RFMode mode) const;
    // Writes `newTable` (or the loaded table) to the table file, or hands it to `callback`.
    RetType saveToBeamTableFile(const HostCallback& callback = {}, const Value* newTable = nullptr);
    // The answer of a save that failed with `failure`, logged as the save logs it.
    RetType refusedSave(std::exception_ptr failure) const;

    // ---- lookup (beam_lookup.cpp) ---------------------------------------------------------
    RetType getBeamIdStorage() const;
    RetType getBeamPattern(const Value& mode, const Value& beamId);

    // ---- editing (beam_edit.cpp) -------------------------------------------------------------
    RetType setBeamPattern(const Value& mode, const Value& beamId, const Value& beamType,
                           const Value& config = Value(), const Value& description = Value(),
                           bool save = true);
    // Checks every IC group of a whole beam entry with the IC gain check.
    RetType validateChannelConfig(const Value& entry, const Value& mode);

    // ---- batch transfer (beam_batch.cpp) ---------------------------------------------------
    RetType getBatchBeamPattern(const Value& modeFilter = Value(BTModeFilter::ALL),
                                const HostCallback& callback = {});
    RetType setBatchBeamPattern(const Value& batch, const Value& option,
                                const HostCallback& callback);

    // ---- state ---------------------------------------------------------------------------------
    const log::Logger& logger() const { return logger_; }
    bool webMode() const { return webMode_; }
    const Value& sn() const { return sn_; }
    const Value& devtype() const { return devtype_; }
    const Value& numBeam() const { return numBeam_; }
    Value freq() const { return locked(freq_); }
    Value tessel() const { return locked(tessel_); }
    Value dr() const { return locked(dr_); }
    Value comDr() const { return locked(comDr_); }
    Value eleDr() const { return locked(eleDr_); }
    const RfLayout& layout() const { return layout_; }
    std::int64_t totalChannels() const {
        return layout_.boards * layout_.icsPerBoard * layout_.channelsPerIc;
    }
    const std::optional<BeamChecks>& checks() const { return checks_; }
    // The checks as they are now, to be called without the lock (a collection may clear them).
    std::optional<BeamChecks> checksNow() const { return locked(checks_); }
    // Absent in web mode: the manager holds no file location there.
    const std::optional<std::filesystem::path>& defaultDir() const { return defaultDir_; }
    std::optional<std::string> path() const { return locked(path_); }
    std::optional<Value> beamTable() const;
    // The table as it is now, shared rather than copied; null when there is none.
    std::shared_ptr<const Value> sharedBeamTable() const;
    void setBeamTable(std::optional<Value> table);

    // The device's checks. A cleared manager has none: an operation that needs one fails with
    // TypeError, as calling None does.
    void walkKept(KeptWalk& walk) const override;
    void dropKept(KeptDrop& drop) override;

private:
    std::unique_lock<StoppableRecursiveMutex> lock() const {
        return std::unique_lock<StoppableRecursiveMutex>(callMutex_);
    }
    template <class T>
    T locked(const T& field) const {
        const auto held = lock();
        return field;
    }

    // beam_lookup.cpp: ERROR_BF_BEAM "BeamTable is not ready", logged.
    RetType notReady() const;
    // beam_files.cpp: an older document, upgraded in place in the loaded table.
    void upgradeOldDocument(const Value& version);
    void convertOldBeams(Dict& doc, RFMode mode);
    Dict convertOldChannels(const Value& oldEntry, RFMode mode) const;
    // beam_manager.cpp: the table file; AttributeError in web mode, which has none.
    const std::string& filePath() const;
    // beam_manager.cpp: the guarded part of a local load.
    SharedLoad loadFromFile();
    // beam_defaults.cpp: the save of `newTable` (or the loaded table) to the table file.
    // `read`, where given, is what the loaded table was read from: its text is written as it
    // is when it is the table's dump (a table saved here and read back unchanged), and let go
    // before the dump otherwise.
    RetType writeTableFile(const Value* newTable, ReadText* read = nullptr);
    // beam_manager.cpp: the table, to be changed in place; copied first while a caller still
    // holds it shared. The table must be there.
    Value& editableTable();
    void keepTable(Value table);
    // beam_manager.cpp: a reader's share of the table, lock held.
    std::shared_ptr<const Value> shareTable() const;
    // beam_batch.cpp
    RetType validateBatch(const Value& batch);
    RetType mergeBatch(const Value& batch);
    RetType saveBatch(const Value& batch, std::int64_t option, const HostCallback& callback);
    // beam_edit.cpp
    RetType editBeam(const Value& mode, std::int64_t beamId, const Value& beamType,
                     const Value& config, const Value& description, bool save);
    // The entry an edit stores, checked; nullopt for a beam that goes back to its default,
    // a refusal in `refused`.
    std::optional<Value> plannedEntry(const Value& rfMode, std::int64_t beamId,
                                      const Value& beamType, const Value& config,
                                      const Value& description, std::optional<RetType>& refused);
    Value& modeSection(const Value& mode);

    log::Logger logger_{"BeamTbl"};
    bool webMode_;
    std::optional<BeamChecks> checks_;
    std::optional<std::filesystem::path> defaultDir_;
    std::optional<std::string> path_;
    Value sn_;
    Value devtype_;
    Value numBeam_;
    Value freq_;
    Value dr_ = Value(Dict{});
    Value comDr_ = Value(Dict{});
    Value eleDr_ = Value(Dict{});
    Value tessel_ = Value("");
    RfLayout layout_;
    // Shared with the callers converting the table a load or a getter handed them.
    std::shared_ptr<const Value> table_;
    // The shares of table_ its readers still hold. Each lets go of its share with a release
    // and an edit reads the count with an acquire, so a reader's last read of the table comes
    // before an edit in place (use_count() reads its count without that order).
    std::shared_ptr<std::atomic<int>> readers_ = std::make_shared<std::atomic<int>>(0);
    // Counts the changes of table_: an edit stores what it planned only where none came
    // between its reading and its storing.
    std::uint64_t version_ = 0;
    mutable StoppableRecursiveMutex callMutex_;
};

}  // namespace orv::tables
