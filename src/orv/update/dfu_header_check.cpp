/*
 * Loads an image and tests its header against the target's hardware and loader versions.
 * checkDFUHeader stores the parsed result in the object, then checkStoredHeader converts version
 * entries in place and tests the hardware window before the loader one. An image without a header
 * passes, having no limits to test.
 */
#include "orv/log/log_failure.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/text_arg.hpp"
#include "orv/update/dfu.hpp"
#include "orv/update/dfu_enums.hpp"
#include "orv/update/dfu_refusal.hpp"

namespace orv::update {

namespace {

// One version window of the header; both ends are inclusive and a null upper end leaves the
// window open upwards. The upper entry is read only once the lower test has passed.
RetType checkWindow(const Dict& header, const std::optional<VER>& target, DfuHeader lower,
                    DfuHeader upper, const char* what) {
    // An unknown target version passes before any limit is read from the header.
    if (!target) return RetType();
    const std::string prefix = std::string("DFU header ") + what + " version mismatch: ";
    const Value& min = header.at(headerKey(lower));
    if (*target < versionOf(min)) return refuse(prefix + target->str() + " < " + pysem::str(min));
    const Value& max = header.at(headerKey(upper));
    if (!max.isNone() && *target > versionOf(max)) {
        return refuse(prefix + target->str() + " > " + pysem::str(max));
    }
    return RetType();
}

void convertVersion(Dict& header, DfuHeader member) {
    const std::string key = headerKey(member);
    header.set(key, versionValue(versionOf(header.at(key))));
}

}  // namespace

RetType Dfu::checkDFUHeader(const Value& image_path) {
    // Outside the try, so an exception from the argument check reaches the caller instead of
    // becoming ERROR_DFU_HEADER.
    const std::string& path = requireText(image_path, "image_path");
    try {
        RetType loaded = parseDFUFile(path);
        // A refused file leaves the stored structure and storedLoads_ as they were.
        if (!loaded.ok()) return loaded;
        setDfuStruct(std::move(loaded.data));
        ++storedLoads_;
        return checkStoredHeader();
    } catch (const std::exception&) {
        log::logFailure(log::Logger(kDfuLogger), "DFU header check failed");
        return RetType(RetCode::ERROR_DFU_HEADER, "DFU header check failed");
    }
}

RetType Dfu::checkStoredHeader() {
    Value* stored = dfuStruct_.asDict().find("header");
    if (!stored || stored->isNone()) {
        dfuLogger().info("DFU header not found in the image(.bin)");
        return RetType();
    }
    // A reference into dfuStruct_, so the conversions below change the stored header itself.
    Dict& header = stored->asDict();
    convertVersion(header, DfuHeader::VER);
    dfuLogger().info("Header version: {}", versionOf(*header.find("ver")).str());
    // Keeps the version's text as the image states it; the next line overwrites that entry.
    imageFwStated_ = pysem::str(header.at(headerKey(DfuHeader::FW_VER)));
    convertVersion(header, DfuHeader::FW_VER);
    RetType hw = checkWindow(header, hwVer_, DfuHeader::HW_VER_MIN, DfuHeader::HW_VER_MAX, "HW");
    if (!hw.ok()) return hw;
    return checkWindow(header, loaderVer_, DfuHeader::LOADER_VER_MIN, DfuHeader::LOADER_VER_MAX,
                       "Loader");
}

}  // namespace orv::update
