#include <optional>

#include "orv/json/json.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/beam_files.hpp"
#include "orv/tables/beam_manager.hpp"
#include "orv/tables/table_files.hpp"

namespace orv::tables {

namespace {

constexpr const char* kGenerateFailed = "BeamTable generating exception";
constexpr const char* kSaveFailed = "BeamFile saving exception";

// The table file's text: `table` as json.dump writes it with an indent of 2 and text as it is.
// The text the table was read from is that text whenever the dump would be: it is taken,
// and the dump is not made (most of a load's write-back). Otherwise it goes before the dump,
// so that the two are never held together.
std::string fileText(const Value& table, ReadText* read) {
    constexpr json::DumpOptions kFileForm{.indent = 2, .ensureAscii = false};
    if (read && ((read->asRead && json::laidOutAsDump(read->text, *kFileForm.indent)) ||
                 json::dumpsTo(table, kFileForm, read->text))) {
        return std::move(read->text);
    }
    if (read) std::string().swap(read->text);
    return json::dumps(table, kFileForm);
}

// The upper end of a [minimum, maximum] range.
const Value& upperEnd(const Value& range) { return pyops::item(range, Value(1)); }

}  // namespace

RetType BeamPatternTableManager::generateDefaultBeamTableFile() {
    const auto held = lock();
    try {
        logger_.info("Generate Beam Table: {}", filePath());
        Dict table{{enumName(BTField::VERSION), beam_files::currentVersionText()},
                   {enumName(BTField::SN), sn_},
                   {enumName(BTField::DEV_TYPE), devtype_},
                   {enumName(BTField::FREQ), freq_},
                   {enumName(BTField::TESSEL_NAME), tessel_}};
        for (RFMode mode : {RFMode::TX, RFMode::RX}) table.set(enumName(mode), Dict{});
        keepTable(Value(std::move(table)));
        ++version_;
    } catch (const std::exception&) {
        log::logFailure(logger_, kGenerateFailed);
        return RetType(RetCode::ERROR_BF_BEAM, kGenerateFailed);
    }
    // A table that could not be written is reported, though it stays in memory.
    RetType saved = saveToBeamTableFile();
    if (!saved.ok()) return saved;
    return RetType(RetCode::OK, std::nullopt, *table_);
}

void BeamPatternTableManager::generateDefaultBeam(Dict& beam, BeamType type, RFMode mode) const {
    const auto held = lock();
    beam.set("beam_description", "");
    beam.set("beam_type", static_cast<std::int64_t>(type));
    if (type == BeamType::BEAM) {
        beam.set("beam_config", Dict{{"db", upperEnd(pyops::item(dr_, Value(enumName(mode))))},
                                     {"theta", 0},
                                     {"phi", 0}});
        return;
    }
    // Channels are grouped per IC; group g takes its ranges from entry g - 1.
    const Value modeIndex(static_cast<std::int64_t>(mode));
    auto rangeOf = [&](const Value& ranges, std::int64_t group) -> const Value& {
        return pyops::item(pyops::item(ranges, modeIndex), Value(group - 1));
    };
    beam.set("channel_config",
             beam_files::groupChannels(
                 totalChannels(), layout_.channelsPerIc,
                 [&](std::int64_t group) { return upperEnd(rangeOf(comDr_, group)); },
                 [&](std::int64_t, std::int64_t group) {
                     return Value(Dict{{"sw", 0}, {"db", rangeOf(eleDr_, group)}, {"deg", 0}});
                 }));
}

RetType BeamPatternTableManager::saveToBeamTableFile(const HostCallback& callback,
                                                     const Value* newTable) {
    if (callback) {  // the host keeps the table: its code runs without the lock
        Dict kwargs{{"func_name", "_saveToBeamTableFile"}};
        if (newTable && !newTable->isNone()) kwargs.set("new_table", *newTable);
        return callback(kwargs);
    }
    return writeTableFile(newTable);
}

RetType BeamPatternTableManager::writeTableFile(const Value* newTable, ReadText* read) {
    const auto held = lock();
    try {
        logger_.debug("Saving beam file to {}", filePath());
        const Value* table = newTable && !newTable->isNone() ? newTable
                             : table_                        ? &*table_
                                                             : nullptr;
        if (filePath().empty()) throw OSError("[Errno 2] No such file or directory: ''");
        // Writing "null" over a table file would lose it: a failed load leaves no table.
        if (!table) throw ValueError("No beam table to save");
        files::writeAtomically(filePath(), fileText(*table, read));
    } catch (const std::exception&) {
        return refusedSave(std::current_exception());
    }
    return RetType();
}

RetType BeamPatternTableManager::refusedSave(std::exception_ptr failure) const {
    log::logFailure(logger_, kSaveFailed, std::move(failure));
    return RetType(RetCode::ERROR_BF_BEAM_FILE, kSaveFailed);
}

}  // namespace orv::tables
