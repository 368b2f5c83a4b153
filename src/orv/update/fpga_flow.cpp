/*
 * Carries out the two top-level FPGA operations and reports each as a RetType. initFpga refuses
 * other device types before it sends anything, then prepares the controller and reads the FPGA's
 * ID and version. processFpgaUpdate checks the path, reads the file, verifies the bytes, programs
 * the image and finally asks the device which version it now runs. A step that refuses ends the
 * operation, and its message is both logged and returned.
 */
#include <string>

#include "orv/base/version.hpp"
#include "orv/json/json.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/value.hpp"
#include "orv/update/fpga_tool.hpp"

namespace orv::update {

namespace {

// Starts out as a failure with its keys present, so a reader finds each of them; initFpga fills in
// the ID and the version and turns success on last.
Dict initResult() {
    return Dict{{"success", false},       {"error_message", ""}, {"device_count", 0},
                {"device_info", Value()}, {"fpga_id", ""},       {"fw_version", ""},
                {"fpga_version", ""}};
}

RetType warn(const std::string& message) {
    // The message is passed as an argument, not as the format, so braces in a device's reply are
    // printed and not interpreted.
    fpgaLogger().warning("{}", message);
    return RetType(RetCode::WARNING, message);
}

RetType refuseFpga(const std::string& message) {
    fpgaLogger().error("{}", message);
    return RetType(RetCode::ERROR, message);
}

// The info reply is a JSON object whose first member describes the front end.
std::string versionFromInfo(const std::string& info) {
    const Value parsed = json::loads(info);
    if (!parsed.isDict()) throw TypeError("the FPGA information reply is not a JSON object");
    const Dict& members = parsed.asDict();
    if (members.empty()) return {};
    // Taken by position, whatever its key: {"a": {"fpga_ver": "1.2"}} gives "1.2". An empty
    // object, or a first member without fpga_ver, gives an empty version, while a member of
    // another kind throws a TypeError.
    const Value& first = members.valueAt(0);
    if (!first.isDict()) throw TypeError("the FPGA information member is not a JSON object");
    const Value* ver = first.asDict().find("fpga_ver");
    if (!ver) return {};
    // A version sent as a number is turned into its text, so 3 gives "3".
    return ver->isStr() ? ver->asStr() : pysem::str(*ver);
}

}  // namespace

RetType FpgaTool::initFpga(const Value& device_type, bool disable_fw_check) {
    Dict result = initResult();
    // An int beyond int64 is clamped for the comparison, but the message prints it in full.
    if (pysem::clampedInt(device_type) != kFpgaWhitelistedType) {
        return warn("Device type " + pyops::intDecimal(device_type) +
                    " is not supported for FPGA update.");
    }
    try {
        fpgaCtrlInit();
        fpgaCfgMode("TRANS");
        const std::string id = fpgaGetId();
        result.set("fpga_id", id);
        fpgaLogger().info("FPGA ID: {}", id);
        const std::string version = fpgaGetVersion();
        result.set("fpga_version", version);
        fpgaLogger().info("FPGA Version: {}", version);
        // Compared only when the device gave a version and the caller left the check on; a version
        // equal to the minimum passes. The ID and the version are read and logged even with the
        // check off.
        if (!disable_fw_check && !version.empty() && VER(version) < VER(kFpgaVerMinDev32)) {
            return warn("FPGA version " + version + " is lower than minimum required version " +
                        std::string(kFpgaVerMinDev32) + ".");
        }
        result.set("success", true);
        return RetType(RetCode::OK, "FPGA initialized successfully", Value(std::move(result)));
    } catch (const std::exception& e) {
        // Anything thrown by the exchanges or by the version comparison becomes an ERROR result
        // instead of reaching the caller.
        return refuseFpga(std::string("FPGA initialization failed: ") + e.what());
    }
}

RetType FpgaTool::processFpgaUpdate(const std::optional<std::string>& image_path,
                                    const Value& device_type) {
    if (!image_path || image_path->empty()) return refuseFpga("FPGA image path is not provided.");
    const std::string& path = *image_path;
    // Has to come before the container check, which relies on the extension being one of the two
    // allowed.
    if (!checkUpdateFile(path)) return refuseFpga("FPGA update file check failed.");
    // Read once: the bytes checked are the bytes programmed.
    std::string file;
    try {
        file = readFpgaFile(path);
    } catch (const std::exception& e) {
        fpgaLogger().error("FPGA image file not readable: {}, {}", path, e.what());
        // A failed read gives the caller the same message as a failed check; the actual cause is
        // only in the log.
        return refuseFpga("FPGA image header check failed.");
    }
    if (!checkContainer(path, file, device_type)) {
        return refuseFpga("FPGA image header check failed.");
    }
    const std::int64_t type = pysem::clampedInt(device_type);
    // The image is a view into file, which therefore has to stay unchanged and alive until
    // programming ends.
    if (!programImage(fpgaImageOf(path, file), type)) {
        return refuseFpga("FPGA update process failed.");
    }
    std::string version;
    // How the new version is asked for depends on the type: by the version command here, or out of
    // the JSON information reply for type 28. For another type the version stays empty and the
    // update still reports success.
    if (type == kFpgaWhitelistedType) version = fpgaGetVersion();
    if (type == 28) version = versionFromInfo(fpgaGetInfo());
    fpgaLogger().info("Updated FPGA version: {}", version);
    fpgaLogger().info("FPGA update process completed successfully.");
    // fw_version holds the FPGA version just read, not the control firmware's.
    Dict result{{"success", true}, {"error_message", ""}, {"fw_version", version}};
    return RetType(RetCode::OK, std::nullopt, Value(std::move(result)));
}

}  // namespace orv::update
