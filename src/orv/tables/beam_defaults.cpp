#include <optional>

#include "orv/base/errors.hpp"
#include "orv/base/json.hpp"
#include "orv/base/pytext.hpp"
#include "orv/service/failure_log.hpp"
#include "orv/tables/beam_files.hpp"
#include "orv/tables/beam_manager.hpp"
#include "orv/tables/py_ops.hpp"
#include "orv/tables/table_files.hpp"

namespace orv::tables {

namespace {

constexpr const char* kGenerateFailed = "BeamTable generating exception";
constexpr const char* kSaveFailed = "BeamFile saving exception";

// The upper end of a [minimum, maximum] range.
const Value& upperEnd(const Value& range) { return pyops::item(range, Value(1)); }

}  // namespace

RetType BeamPatternTableManager::generateDefaultBeamTableFile() {
    try {
        if (!path_) {
            throw AttributeError(
                "'BeamPatternTableManager' object has no attribute "
                "'_BeamPatternTableManager__path'");
        }
        logger_.info("Generate Beam Table: {}", *path_);
        Dict table{{enumName(BTField::VERSION), beam_files::currentVersionText()},
                   {enumName(BTField::SN), sn_},
                   {enumName(BTField::DEV_TYPE), devtype_},
                   {enumName(BTField::FREQ), freq_},
                   {enumName(BTField::TESSEL_NAME), tessel_}};
        for (RFMode mode : {RFMode::TX, RFMode::RX}) table.set(enumName(mode), Dict{});
        table_ = Value(std::move(table));
    } catch (const std::exception&) {
        failure_log::logCurrent(logger_.name(), {}, kGenerateFailed);
        return RetType(RetCode::ERROR_BF_BEAM, kGenerateFailed);
    }
    // A table that could not be written is reported, though it stays in memory.
    RetType saved = saveToBeamTableFile();
    if (!saved.ok()) return saved;
    return RetType(RetCode::OK, std::nullopt, *table_);
}

void BeamPatternTableManager::generateDefaultBeam(Dict& beam, BeamType type, RFMode mode) const {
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
    const std::int64_t n = layout_.channelsPerIc;
    Dict config;
    std::optional<Dict> board;
    std::int64_t group = 0;
    for (std::int64_t c = 1; c <= totalChannels(); ++c) {
        if (py::mod(c, n) == 1) {
            group = py::floorDiv(c, n) + 1;
            const Value& comRange = pyops::item(pyops::item(comDr_, modeIndex), Value(group - 1));
            board = Dict{{"common_db", upperEnd(comRange)}};
        }
        if (!board) throw RuntimeError("channel " + std::to_string(c) + " opens no board");
        const Value& eleLimit = pyops::item(pyops::item(eleDr_, modeIndex), Value(group - 1));
        board->set(Value("channel_" + std::to_string(py::mod(c - 1, n) + 1)),
                   Dict{{"sw", 0}, {"db", eleLimit}, {"deg", 0}});
        if (py::mod(c, n) == 0) {
            config.set(Value("board_" + std::to_string(group)), Value(std::move(*board)));
            board.reset();
        }
    }
    beam.set("channel_config", std::move(config));
}

RetType BeamPatternTableManager::saveToBeamTableFile(const HostCallback& callback,
                                                     const Value* newTable) {
    if (callback) {
        Dict kwargs{{"func_name", "_saveToBeamTableFile"}};
        if (newTable && !newTable->isNone()) kwargs.set("new_table", *newTable);
        return callback(kwargs);
    }
    try {
        if (!path_) {
            throw AttributeError(
                "'BeamPatternTableManager' object has no attribute "
                "'_BeamPatternTableManager__path'");
        }
        logger_.debug("Saving beam file to {}", *path_);
        const Value* table = newTable && !newTable->isNone() ? newTable
                             : table_                        ? &*table_
                                                             : nullptr;
        if (path_->empty()) throw OSError("[Errno 2] No such file or directory: ''");
        // Writing "null" over a table file would lose it: a failed load leaves no table.
        if (!table) throw ValueError("No beam table to save");
        const std::string text = json::dumps(*table, {.indent = 2, .ensureAscii = false});
        files::writeAtomically(*path_, text);
    } catch (const std::exception&) {
        failure_log::logCurrent(logger_.name(), {}, kSaveFailed);
        return RetType(RetCode::ERROR_BF_BEAM_FILE, kSaveFailed);
    }
    return RetType();
}

}  // namespace orv::tables
