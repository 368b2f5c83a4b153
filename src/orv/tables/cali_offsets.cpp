/*
 * Collects the channel offsets of one chip over a list of boards, from the local table or the
 * remote database, and reshapes both sources into one list of channel values per board for every
 * RF mode. The finished dict is kept in allOffset_, so later calls only look up their mode, until
 * a parse() without a stream drops it. boardsOffsetView hands out a pointer into that cache, while
 * getBoardsOffset returns a value of its own. A TableDbError becomes a RetType; other exceptions
 * reach the caller.
 */
#include "orv/base/enums.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/cali_manager.hpp"

namespace orv::tables {

namespace {

const ValueList& sequence(const Value& v) {
    if (!v.isSequence()) throw TypeError("object of type '" + v.typeName() + "' has no len()");
    return v.items();
}

// Drops the channel names and keeps the values in the dict's own order, so a channel is known
// afterwards only by its position.
Value mappingValues(const Value& v) {
    if (!v.isDict()) {
        throw AttributeError("'" + v.typeName() + "' object has no attribute 'values'");
    }
    return Value(v.asDict().values().list());
}

Value prefixed(std::string_view prefix, const Value& v) {
    return Value(std::string(prefix) + pysem::str(v));
}

}  // namespace

std::variant<Value, RetType> CalibrationTableManager::getBoardsOffset(const Value& boards,
                                                                      const Value& rfModeStr,
                                                                      const Value& chip) {
    // Held across the view call and the copy, so the value behind the pointer stays in place until
    // it has been copied. boardsOffsetView locks again, so lock() has to allow nesting.
    const auto held = lock();
    auto view = boardsOffsetView(boards, rfModeStr, chip);
    if (auto* failed = std::get_if<RetType>(&view)) return std::move(*failed);
    return *std::get<const Value*>(view);
}

std::variant<const Value*, RetType> CalibrationTableManager::boardsOffsetView(
    const Value& boards, const Value& rfModeStr, const Value& chip) {
    const auto held = lock();
    try {
        if (allOffset_) {
            if (logger_.enabled(log::DEBUG)) {
                logger_.debug("Fetch {} Offset from cache", pysem::str(rfModeStr));
            }
            // A mode's name is a text key: found without hashing, as every steering call asks.
            if (rfModeStr.isStr() && allOffset_->isDict()) {
                const Dict& modes = allOffset_->asDict();
                if (const Value* offsets = modes.findText(rfModeStr.asStr())) return offsets;
            }
            return static_cast<const Value*>(&pyops::item(*allOffset_, rfModeStr));
        }
        const ValueList& boardList = sequence(boards);
        const Value chipKey = prefixed("OFFSET_CHIP_", chip);
        const auto& modes = EnumTraits<RFMode>::type().members;

        // Gathering: in web mode each mode costs one request, the other boards' queries
        // travel with the last one.
        Dict raw;
        for (const auto& [mode, value] : modes) {
            Value entry{ValueList{}};
            for (std::size_t i = 0; i < boardList.size(); ++i) {
                const Value board = prefixed("BOARD_", boardList[i]);
                if (!webMode_) {
                    // Follows the path the OFFSET rows build: for board 2 and chip 1 this is
                    // BOARD_2, then the mode, then OFFSET_CHIP_1.
                    entry.items().push_back(pyops::item(
                        pyops::item(pyops::item(table(), board), Value(mode)), chipKey));
                    continue;
                }
                const Value key = Value::list({Value(mode), chipKey});
                // With three boards, the answers for i = 0 and 1 are ignored, and the data
                // returned for i = 2 replaces the whole entry. Without boards the entry stays an
                // empty list.
                if (i + 1 < boardList.size()) {
                    db_->query(key, board, false);
                } else {
                    entry = db_->query(key, board).data;
                }
            }
            raw.set(mode, std::move(entry));
        }

        // Normalising: per mode, one list of channel offsets per board.
        Dict all;
        for (const auto& [mode, value] : modes) {
            const Value& entry = raw.at(Value(mode));
            ValueList perBoard;
            // Built whether or not debug output is on: a board number that is no integer
            // fails here as it always has.
            auto note = [&](std::size_t i) {
                // In web mode an empty position adds no list, so perBoard can be shorter than i +
                // 1.
                if (i >= perBoard.size()) throw IndexError("list index out of range");
                const std::string text = "OFFSET_" + mode + ": brd:" +
                                         pysem::percentFormat("%d", pyops::item(boards, Value(i))) +
                                         ", offsets:" + pysem::str(perBoard[i]);
                logger_.debug("{}", text);
            };
            if (entry.isDict()) {
                perBoard.push_back(mappingValues(entry));
                note(0);
            } else {
                const ValueList& positions = sequence(entry);
                for (std::size_t i = 0; i < positions.size(); ++i) {
                    if (webMode_) {
                        if (!positions[i].isDict()) {
                            throw TypeError("'" + positions[i].typeName() +
                                            "' object is not iterable");
                        }
                        // Each value of a web position is itself a channel mapping: {k:
                        // {CHANNEL_1: 5, CHANNEL_2: 7}} adds the one list [5, 7].
                        for (const Value& channels : positions[i].asDict().values()) {
                            perBoard.push_back(mappingValues(channels));
                        }
                    } else {
                        perBoard.push_back(mappingValues(positions[i]));
                    }
                    note(i);
                }
            }
            all.set(mode, Value(std::move(perBoard)));
        }
        // Stored only once every mode is normalised, so an exception above leaves no partial cache
        // and the next call starts again.
        allOffset_ = Value(std::move(all));
        return static_cast<const Value*>(&pyops::item(*allOffset_, rfModeStr));
    } catch (const TableDbError& e) {
        return answerDbError(e);
    }
}

}  // namespace orv::tables
