/*
 * Reads, writes, erases and loads pattern slots in a surface module's memory through the
 * controller's command entries. An operation converts its arguments, checks the firmware, selects
 * a port when a module is named, and then sends its own command. Apart from the port selection no
 * command here names a module, and the slot data commands carry no index, so both rely on the port
 * and the pointer set by an earlier command. A bulk write is checked as a whole first, then sent
 * slot by slot as pointer and data.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "orv/drivers/surface/ris_arguments.hpp"
#include "orv/drivers/surface/ris_controller.hpp"
#include "orv/drivers/surface/ris_limits.hpp"
#include "orv/drivers/surface/ris_memory_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::surface {

namespace {

// Shared by the range check of index sets and by setMemoryPointer, both of which answer with plain
// ERROR; applyMemoryPatternToAnt has its own text and code.
constexpr const char* kPatternsIndexRefusal = "Invalid patterns index";

// Both ends are valid slots: 0 and 32767 pass, -1 and 32768 do not.
bool isMemoryIndex(std::int64_t index) { return index >= 0 && index <= kMaxMemoryPatternsIndex; }

// The refusal of a set of indexes (exact ints) of which one lies outside the memory, or
// nullopt.
std::optional<RetType> refuseIndexRange(const std::vector<Value>& indexes,
                                        const log::Logger& logger) {
    // The list must not be empty, or the iterators would point at no element; both callers throw
    // ValueError for an empty one before they get here.
    const auto [smallest, largest] =
        std::minmax_element(indexes.begin(), indexes.end(), pysem::less);
    // If the smallest and the largest index fit, all those between them do too. For 5, 40000 and
    // 12 the pair is 5 and 40000, and 40000 fails.
    if (isMemoryIndex(pysem::clampedInt(*smallest)) && isMemoryIndex(pysem::clampedInt(*largest))) {
        return std::nullopt;
    }
    logger.error("Invalid patterns index range: {} - {}", pysem::str(*smallest),
                 pysem::str(*largest));
    return RetType(RetCode::ERROR, std::string(kPatternsIndexRefusal));
}

// Converts the whole list before returning, so one element that is no integer throws and no
// partial list reaches the caller.
std::vector<Value> indexList(const Value& indexs) {
    if (!indexs.isList()) throw TypeError("indexs must be list, not '" + indexs.typeName() + "'");
    std::vector<Value> indexes;
    for (const Value& index : indexs.items()) indexes.push_back(integerValue(index, "index"));
    return indexes;
}

}  // namespace

RetType RISController::checkMemoryFirmware() const { return checkFWVersion(VER("0.1.0.6")); }

// Without a module nothing is sent and the result is OK, so the caller's next command works on the
// port already selected.
RetType RISController::selectModulePort(const std::optional<Value>& module) {
    if (!module) return RetType();
    RetType valid = validateModuleNumber(*module);
    if (!valid.ok()) return valid;
    return selectPort(*module);
}

RetType RISController::getPort() { return sendOnModulePort(Value(), "_getRISchannel"); }

// The argument is converted before the firmware check, so a value of the wrong kind throws
// whatever the firmware is. The number must also be in the module table before it is sent as
// decimal text.
RetType RISController::selectPort(const Value& module_number) {
    const Value module = integerValue(module_number, "module number");
    RetType firmware = checkMemoryFirmware();
    if (!firmware.ok()) return firmware;
    RetType valid = validateModuleNumber(module);
    if (!valid.ok()) return valid;
    return invokeEntry("_setRISchannel", Value(pysem::str(module)));
}

// Common path of the operations whose command takes no argument. The port has to be selected
// before the entry is invoked, since the entry itself does not say which module it is for; a
// failed selection is returned and the entry is not sent.
RetType RISController::sendOnModulePort(const Value& module_number, const char* entry) {
    const auto module = optionalModuleNumber(module_number);
    RetType firmware = checkMemoryFirmware();
    if (!firmware.ok()) return firmware;
    RetType port = selectModulePort(module);
    if (!port.ok()) return port;
    return invokeEntry(entry);
}

RetType RISController::clearMemoryPatterns(const Value& module_number) {
    return sendOnModulePort(module_number, "_eraseAllPattern");
}

RetType RISController::getMemoryPointer(const Value& module_number) {
    return sendOnModulePort(module_number, "_getPatternIdPtr");
}

RetType RISController::setMemoryPointer(const Value& index, const Value& module_number) {
    const Value given = integerValue(index, "index");
    const std::int64_t slot = pysem::clampedInt(given);
    const auto module = optionalModuleNumber(module_number);
    RetType firmware = checkMemoryFirmware();
    if (!firmware.ok()) return firmware;
    // Checked before the port is selected, so a refused index leaves the controller's selection
    // and pointer as they were.
    if (!isMemoryIndex(slot)) {
        logger().error("Invalid patterns index: {}", pysem::str(given));
        return RetType(RetCode::ERROR, std::string(kPatternsIndexRefusal));
    }
    RetType port = selectModulePort(module);
    if (!port.ok()) return port;
    return invokeEntry("_setPatternIdPtr", Value(std::to_string(slot)));
}

// Selects the port itself rather than through selectPort: the firmware was checked already.
RetType RISController::applyMemoryPatternToAnt(const Value& index, const Value& module_number) {
    const std::int64_t slot = integerArgument(index, "index");
    const auto module = optionalModuleNumber(module_number);
    RetType firmware = checkMemoryFirmware();
    if (!firmware.ok()) return firmware;
    // Answers ERROR_INVALID_PARAMETER, where setMemoryPointer answers ERROR for the same index;
    // callers that compare codes see the difference.
    if (!isMemoryIndex(slot)) {
        return RetType(RetCode::ERROR_INVALID_PARAMETER, std::string("Invalid pattern index"));
    }
    if (module) {
        RetType valid = validateModuleNumber(*module);
        if (!valid.ok()) return valid;
        RetType port = invokeEntry("_setRISchannel", Value(pysem::str(*module)));
        if (!port.ok()) return port;
    }
    return invokeEntry("_loadPatternId", Value(std::to_string(slot)));
}

RetType RISController::getLoadedId() { return sendOnModulePort(Value(), "_getLoadedId"); }

RetType RISController::getMemoryPatterns(const Value& indexs, const Value& module_number) {
    const auto module = optionalModuleNumber(module_number);
    // Every index is read before anything is sent, so a wrong kind leaves the port alone.
    const std::vector<Value> indexes = indexList(indexs);
    RetType firmware = checkMemoryFirmware();
    if (!firmware.ok()) return firmware;
    // Comes after the firmware check, so old firmware answers with its refusal even for an empty
    // list. It also keeps the range check below from running on no elements.
    if (indexes.empty()) throw ValueError("indexs must not be empty");
    RetType port = selectModulePort(module);
    if (!port.ok()) return port;
    // One index outside the memory refuses the whole list, and no slot is read. The port of a
    // named module has been selected by this point and stays so.
    if (auto refused = refuseIndexRange(indexes, logger())) return *refused;
    Dict slots;
    for (const Value& index : indexes) {
        // A slot whose pointer cannot be set is left out of the answer.
        if (!setMemoryPointer(index).ok()) continue;
        RetType data = invokeEntry("_getPatternIdData");
        // Unlike a pointer that cannot be set, a failed read ends the call, and the slots gathered
        // so far are not returned.
        if (!data.ok()) return data;
        // Keyed by the index as text, so an index listed twice is read twice but has one entry.
        slots.set(Value(pysem::str(index)), std::move(data.data));
    }
    return RetType(RetCode::OK, std::nullopt, Value(std::move(slots)));
}

RetType RISController::setMemoryPatterns(const Value& pattern_dict, const Value& erase_first,
                                         const Value& module_number) {
    if (!pattern_dict.isDict()) {
        throw TypeError("pattern_dict must be dict, not '" + pattern_dict.typeName() + "'");
    }
    const auto module = optionalModuleNumber(module_number);
    RetType firmware = checkMemoryFirmware();
    if (!firmware.ok()) return firmware;
    // Nothing is sent, and the memory is not erased, unless every entry can be stored.
    std::vector<std::string> data;
    // The decoded bytes come back in `data` in the dict's order; storeMemoryPatterns pairs them
    // with the keys by position, so the dict must not change in between.
    RetType prepared = prepareMemoryPatterns(pattern_dict.asDict(), data);
    if (!prepared.ok()) return prepared;
    RetType port = selectModulePort(module);
    if (!port.ok()) return port;
    if (pysem::truthy(erase_first)) {
        // Must come after the checks and before the first write, since erasing later would remove
        // the new patterns. Passing the module on selects its port once more; no module becomes
        // None, which keeps the current port.
        RetType erased = clearMemoryPatterns(module.value_or(Value()));
        if (!erased.ok()) return erased;
    }
    return storeMemoryPatterns(pattern_dict.asDict(), data, module);
}

RetType RISController::prepareMemoryPatterns(const Dict& patterns, std::vector<std::string>& data) {
    std::vector<Value> indexes;
    // All keys are converted before any pattern is decoded, so a malformed key is reported ahead
    // of a malformed pattern.
    for (const Value& key : patterns.keys()) indexes.emplace_back(memoryKeyIndex(key));
    if (indexes.empty()) throw ValueError("pattern_dict must not be empty");
    if (auto refused = refuseIndexRange(indexes, logger())) return *refused;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        data.push_back(decodePatternHex(patterns.valueAt(i)));
        // The size is counted in decoded bytes, so white space in the text does not matter: 256
        // hex digits give 128 bytes and pass, while "00ff" gives 2 and is refused.
        if (data.back().size() == kMemoryPatternBytes) continue;
        std::string message = "Pattern for index " + patterns.keyAt(i).asStr() + " must be " +
                              std::to_string(kMemoryPatternBytes) + " bytes (" +
                              std::to_string(2 * kMemoryPatternBytes) + " hex digits), got " +
                              std::to_string(data.back().size());
        logger().error("{}", message);
        return RetType(RetCode::ERROR_INVALID_PARAMETER, message);
    }
    return RetType();
}

// Expects checked entries and the right port already selected; `module` serves only the log text.
// It stops at the first failed step, and the slots written before it stay written.
RetType RISController::storeMemoryPatterns(const Dict& patterns,
                                           const std::vector<std::string>& data,
                                           const std::optional<Value>& module) {
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const Value& key = patterns.keyAt(i);
        logger().debug("Setting pattern for index {}: {}", key.asStr(),
                       patterns.valueAt(i).asStr());
        // The pointer goes first because the data command names no slot. The key is sent as the
        // caller wrote it, not as the number it was checked as.
        RetType pointer = invokeEntry("_setPatternIdPtr", key);
        if (!pointer.ok()) return memoryStepFailed("_setPatternIdPtr", pointer, key, module);
        RetType stored =
            invokeEntry("_setPatternIdData", Value::bytes(memoryDataBlock(data[i], cmdEnding())));
        if (!stored.ok()) return memoryStepFailed("_setPatternIdData", stored, key, module);
    }
    return RetType();
}

// Logs which step failed, and for which slot, then hands the failure back unchanged so that the
// caller sees the original code and message.
RetType RISController::memoryStepFailed(const char* entry, RetType failed, const Value& key,
                                        const std::optional<Value>& module) const {
    const std::string reason = failed.msg.value_or("None");
    if (module) {
        logger().error("Failed in {} for module {}, index {}: {}", entry, pysem::str(*module),
                       key.asStr(), reason);
    } else {
        logger().error("Failed in {} for index {}: {}", entry, key.asStr(), reason);
    }
    return failed;
}

}  // namespace orv::drivers::surface
