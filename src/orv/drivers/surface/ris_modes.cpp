#include <string>

#include "orv/drivers/surface/ris_arguments.hpp"
#include "orv/drivers/surface/ris_controller.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::surface {

RetType RISController::getFastParallelMode() {
    RetType firmware = checkMemoryFirmware();
    if (!firmware.ok()) return firmware;
    RetType mode = invokeEntry("_getExtSpi");
    // A failed exchange carries no mode to read.
    if (!mode.ok()) return mode;
    const bool on = pysem::truthy(pysem::wholeToInt(mode.data));
    mode.data = Value(on);
    logger().info("Current FastParallelMode: {}", on ? "ON" : "OFF");
    return mode;
}

RetType RISController::setFastParallelMode(const Value& toEnable) {
    RetType firmware = checkMemoryFirmware();
    if (!firmware.ok()) return firmware;
    return invokeEntry("_setExtSpi", Value(pysem::truthy(toEnable) ? "1" : "0"));
}

// The module is named in the command itself, so the selected port is left as it is.
RetType RISController::setFindMe(const Value& isEnable, const Value& module_number) {
    const Value given = integerValue(module_number, "module number");
    RetType firmware = checkMemoryFirmware();
    if (!firmware.ok()) return firmware;
    RetType valid = validateModuleNumber(given);
    if (!valid.ok()) return valid;
    // A valid module number is one of the table's, so it fits.
    const std::int64_t module = pysem::clampedInt(given);
    const Value& hwVer = freqConfig_.at(Value(std::to_string(module))).asDict().at(Value("hw_ver"));
    RetType hardware = checkHWVersion({VER("1.0")}, VER(pysem::str(hwVer)));
    if (!hardware.ok()) return hardware;
    if (!pysem::truthy(isEnable)) return invokeEntry("_setFindMe", Value("0"));
    if (module == 0) {
        return RetType(RetCode::ERROR_INVALID_PARAMETER, std::string("Invalid module number"));
    }
    return invokeEntry("_setFindMe", Value(std::to_string(module)));
}

}  // namespace orv::drivers::surface
