#include "orv/discovery/usb_scanner.hpp"

#include "orv/links/spi_bridge.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/text/lasting.hpp"

namespace orv {

namespace {

constexpr std::string_view kConverterDescription = "RVM-4410";
const Lasting<std::string> kLibraryMissing{
    std::string(spi::kLibraryMissing) +
    " for USB scanning then re-plugin again,or DO NOT scan USB interface."};
constexpr std::string_view kScanFailed = "USB scan exception";

std::string decodedField(const Dict& detail, const char* key) {
    return pysem::strip(pysem::decodeUtf8(detail.at(key).asBytes()));
}

}  // namespace

RetType UsbScanner::scan() {
    clearQueue();
    logger_.info("Scan USB");
    RetType ret;
    std::vector<std::string> lines;
    try {
        walkDevices(lines);
    } catch (const spi::LibraryNotFound&) {
        ret = RetType(RetCode::ERROR_METHOD_NOT_FOUND, *kLibraryMissing);
        log::logFailure(logger_, *kLibraryMissing);
    } catch (const std::exception&) {
        ret = RetType(RetCode::ERROR_USB, std::string(kScanFailed));
        log::logFailure(logger_, kScanFailed);
    }
    ret.data = publishLines(std::move(lines));
    return ret;
}

// Into a list of this scan's own: a record handed to Python's logging lets go of the service's
// scan lock, and another thread's scan of this scanner may run meanwhile.
void UsbScanner::walkDevices(std::vector<std::string>& lines) {
    std::shared_ptr<spi::Library> library = spi::loadLibrary();
    logger_.debug("Importing: {}", library->describe());
    const std::int64_t count = library->createDeviceInfoList();
    logger_.info("Scanned {} USB devices", count);
    for (std::int64_t index = 0; index < count; ++index) {
        // Read the list as built above: rebuilding it mid-walk could shift the indexes.
        const Value detail = library->getDeviceInfoDetail(index, false);
        const Dict& fields = detail.asDict();
        const std::string description = decodedField(fields, "description");
        std::string sn = "Unknown";
        if (description == kConverterDescription) {
            sn = decodedField(fields, "serial") + pysem::replace(description, "RVM", "");
            lines.push_back(sn + "," + pysem::percentFormat("%d", fields.at("location")) + "," +
                            std::to_string(kDevType));
        }
        logger_.info("Device Info: {} -> {}", pysem::str(detail), sn);
    }
}

}  // namespace orv
