/*
 * Decides whether an FPGA image file may be programmed. checkUpdateFile looks at the path, the
 * extension, the size and whether a byte can be read; checkContainer then works on the file's
 * bytes and verifies a container's device type and its two digests. checkFileHeader reads the file
 * itself before it calls checkContainer, while the update flow passes in bytes it already holds
 * and afterwards takes the part to program from them with fpgaImageOf. Failed checks are logged
 * and returned as false. The control firmware's version check stands apart and asks the device.
 */
#include <cerrno>
#include <filesystem>

#include "orv/base/file_read.hpp"
#include "orv/base/version.hpp"
#include "orv/json/json.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/text_encode.hpp"
#include "orv/tables/table_files.hpp"
#include "orv/text/ascii.hpp"
#include "orv/update/fpga_tool.hpp"
#include "orv/update/image_container.hpp"
#include "orv/update/image_key.hpp"

namespace orv::update {

namespace fs = std::filesystem;

namespace {

// The name's extension in lower case: from the last dot of the last component, unless that
// dot is the component's first or last character.
std::string lowerExtension(std::string_view image_path) {
    const std::size_t slash = image_path.find_last_of('/');
    const std::string_view name =
        slash == std::string_view::npos ? image_path : image_path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    // "/tmp/A.TBIN" gives ".tbin", while ".bin" and "image." have no extension and give an empty
    // string.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    return ascii::lower(name.substr(dot));
}

// The size can be known for a file that may not be opened, so only a real read shows that the
// contents are accessible. readFile reports an error number, which is turned into an exception
// here.
void readOneByte(const std::string& path) {
    const files::FileRead read = files::readFile(pysem::fsPath(path), 1);
    if (read.error != 0) throw OSError(read.error, path);
}

// For the mismatch message: the list of 28 and 32 gives "[28, 32]", and a single 32 gives "[32]".
// A text longer than one character already holds an entry, so the next one needs a comma.
std::string typeListText(const Value& dev_types) {
    std::string text = "[";
    auto add = [&text](const Value& t) {
        if (text.size() > 1) text += ", ";
        text += std::to_string(pysem::toInt(t));
    };
    if (dev_types.isList()) {
        for (const Value& t : dev_types.items()) add(t);
    } else {
        add(dev_types);
    }
    return text + "]";
}

bool namesType(const Value& dev_types, const Value& device_type) {
    // A header's types are int64, so one past it names none of them.
    if (device_type.isBigInt()) return false;
    const std::int64_t type = pyops::intOf(device_type);
    // A header may give one type instead of a list; it then has to equal the device's type.
    if (!dev_types.isList()) return pysem::toInt(dev_types) == type;
    for (const Value& t : dev_types.items()) {
        if (pysem::toInt(t) == type) return true;
    }
    return false;
}

}  // namespace

std::string readFpgaFile(const std::string& path) { return tables::files::readText(path); }

bool isContainerPath(std::string_view image_path) { return lowerExtension(image_path) == ".tbin"; }

// The result is a view, so the file's bytes must outlive its use. The range rule is the one
// checkContainer reads with, which keeps the image that was verified and the image that is
// programmed the same.
std::string_view fpgaImageOf(const std::string& image_path, std::string_view file) {
    if (!isContainerPath(image_path)) return file;
    return readContainer(file, RangeRule::CutShort).image;
}

bool FpgaTool::checkUpdateFile(const std::string& image_path) {
    const log::Logger& logger = fpgaLogger();
    std::error_code ec;
    if (!pysem::pathExists(image_path)) {
        logger.error("FPGA image path not found: {}", image_path);
        return false;
    }
    const std::string ext = lowerExtension(image_path);
    if (ext != ".bin" && ext != ".tbin") {
        logger.error("FPGA image file type error: {}", image_path);
        return false;
    }
    // A directory named "x.bin" exists and has a fitting extension; it is stopped here.
    if (!fs::is_regular_file(pysem::fsPath(image_path), ec)) {
        logger.error("FPGA image not found: {}", image_path);
        return false;
    }
    const std::uintmax_t size = fs::file_size(pysem::fsPath(image_path), ec);
    // Must be tested before the size: on an error file_size does not throw here but returns the
    // largest value, which would pass as a file that is not empty.
    if (ec) {
        logger.error("FPGA image file error: {}, {}", image_path, ec.message());
        return false;
    }
    if (size == 0) {
        logger.error("FPGA image is empty: {}", image_path);
        return false;
    }
    try {
        readOneByte(image_path);
    } catch (const std::exception& e) {
        logger.error("FPGA image file not readable: {}, {}", image_path, e.what());
        return false;
    }
    return true;
}

bool FpgaTool::checkFileHeader(const std::string& image_path) {
    // A .bin file is accepted without a look at its contents.
    if (lowerExtension(image_path) == ".bin") {
        // Only logged: a path the system cannot be given has no size, as a missing file.
        std::error_code ec;
        const std::uintmax_t size = pysem::fsEncodable(image_path)
                                        ? fs::file_size(pysem::fsPath(image_path), ec)
                                        : static_cast<std::uintmax_t>(-1);
        fpgaLogger().debug("FPGA image header check: {}, size={}", image_path, size);
        return true;
    }
    std::string file;
    try {
        file = readFpgaFile(image_path);
    } catch (const std::exception& e) {
        fpgaLogger().error("FPGA image file not readable: {}, {}", image_path, e.what());
        return false;
    }
    // With no device type given the type comparison is left out; the digests are still verified.
    return checkContainer(image_path, file, std::nullopt);
}

bool FpgaTool::checkContainer(const std::string& image_path, std::string_view file,
                              const std::optional<Value>& device_type) {
    const log::Logger& logger = fpgaLogger();
    // Any other extension is read as a container here, whereas fpgaImageOf unpacks only ".tbin".
    // checkUpdateFile, which admits just these two, therefore has to come first in an update.
    if (lowerExtension(image_path) == ".bin") {
        logger.debug("FPGA image header check: {}, size={}", image_path, file.size());
        return true;
    }
    try {
        const ContainerView view = readContainer(file, RangeRule::CutShort);
        Value header = parseHeader(view.headerBytes);
        logger.debug("FPGA tbin header: {}", pysem::str(header));
        Value dev_types = fpgaDeviceTypes(header.asDict());
        if (dev_types.isNone()) logger.warning("FPGA tbin header missing dev_type/DEV_TYPE");
        const std::string codes = fpgaTypeCodes(dev_types);
        // Compared before any digest is verified, so a file for another device is reported as a
        // type mismatch and not as a hash error.
        if (device_type && !namesType(dev_types, *device_type)) {
            logger.error("FPGA tbin device type mismatch: {} & {}", pyops::intDecimal(*device_type),
                         typeListText(dev_types));
            return false;
        }
        const std::optional<std::string> prefix = imageKeyPrefix();
        // Without a prefix there is no key to verify with, so the check fails through the catch
        // below instead of passing unverified.
        if (!prefix) throw ValueError(kInvalidPrefixMessage);
        // The key depends on the type codes from the header itself: changing the types in a file
        // also changes the key its digests are checked under.
        const std::string key = imageKey(*prefix, codes);
        if (!headerDigestMatches(view, key)) {
            logger.error("FPGA tbin header hash mismatch");
            return false;
        }
        if (!imageDigestMatches(view, key)) {
            logger.error("FPGA tbin image hash mismatch");
            return false;
        }
    } catch (const std::exception& e) {
        // Whatever throws above ends here, the missing prefix included, so this message covers
        // more than parsing.
        logger.error("FPGA tbin header parse error: {}", e.what());
        return false;
    }
    logger.debug("FPGA tbin hash verify success");
    return true;
}

bool FpgaTool::checkControlFwVersion() {
    // Asks the device, so the link must be open. A version equal to the minimum passes, since only
    // a lower one is refused.
    const VER fw_ver(fpgaGetControlFwVer());
    fpgaLogger().debug("RIS control FW version: {}", fw_ver.str());
    if (fw_ver < VER(kFpgaFwVerMin)) {
        fpgaLogger().warning("RIS control FW version {} is lower than minimum required version {}",
                             fw_ver.str(), kFpgaFwVerMin);
        return false;
    }
    return true;
}

}  // namespace orv::update
