/*
 * Turns a local path or a URL into a dictionary describing one firmware image. parseDFUFile has
 * fetch or readLocal fill an Image, whose container flag then selects loadBare, which takes the
 * bytes as they are, or loadContainer, which checks device type and digests first. Both keep the
 * image bytes in imageData_ and return length, hash and data; a container's result also has its
 * "header".
 */
#include <unistd.h>

#include <filesystem>

#include "orv/db/http_post.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/text_encode.hpp"
#include "orv/tables/table_files.hpp"
#include "orv/update/dfu.hpp"
#include "orv/update/dfu_refusal.hpp"
#include "orv/update/digests.hpp"
#include "orv/update/image_container.hpp"
#include "orv/update/image_download.hpp"
#include "orv/update/image_key.hpp"
#include "orv/update/image_url.hpp"

namespace orv::update {

namespace fs = std::filesystem;

// The bytes of one image and the name it goes by in messages (a URL without credentials).
struct Dfu::Image {
    std::string shown;
    std::string bytes;
    // Taken from the name's ending, not from the content; it holds a meaning once fetch or
    // readLocal has succeeded.
    bool container = false;
};

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix, and substr would then throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The kind an image name announces; the suffix is case-sensitive.
std::optional<bool> isContainerName(std::string_view name) {
    // The two endings cannot both match: "fw.tbin" has a "t", not a dot, before "bin".
    if (endsWith(name, ".tbin")) return true;
    if (endsWith(name, ".bin")) return false;
    return std::nullopt;
}

RetType refuseFile(const std::string& shown, const char* suffix) {
    return refuse("DFU file: " + shown + suffix);
}

bool isRegularFile(const std::string& path) {
    std::error_code ec;
    // The error-code overload makes a failed file query answer false instead of throwing.
    return pysem::fsEncodable(path) && fs::is_regular_file(pysem::fsPath(path), ec);
}

std::uintmax_t fileSize(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(pysem::fsPath(path), ec);
    if (ec) throw OSError("[Errno " + std::to_string(ec.value()) + "] " + ec.message());
    return size;
}

}  // namespace

RetType Dfu::parseDFUFile(const std::string& img_path) {
    Image image;
    RetType located = isUrl(img_path) ? fetch(img_path, image) : readLocal(img_path, image);
    if (!located.ok()) return located;
    return image.container ? loadContainer(image) : loadBare(image);
}

// A bare image carries no digest of its own, so only https vouches for it; a container's
// digests are checked before anything is used, so plain http may bring it.
RetType Dfu::fetch(const std::string& url, Image& image) {
    const UrlParts parts = splitUrl(url);
    // Messages use this form, so credentials in the URL stay out of them; the download below still
    // gets the full URL.
    image.shown = db::withoutCredentials(url);
    if (parts.scheme != "http" && parts.scheme != "https") {
        return refuse("DFU download refused: unsupported URL scheme");
    }
    // The kind is judged by the URL's path part, not by the whole URL.
    const std::optional<bool> container = isContainerName(parts.path);
    if (!container) return refuseFile(image.shown, " is not a valid image file");
    if (!*container && parts.scheme != "https") {
        return refuse("DFU download refused: a .bin image needs an https URL");
    }
    dfuLogger().info("Downloading file from website");
    image.bytes = downloadImage(url, !*container);
    if (image.bytes.empty()) return refuseFile(image.shown, " is empty or invalid");
    image.container = *container;
    return RetType();
}

RetType Dfu::readLocal(const std::string& path, Image& image) {
    image.shown = path;
    if (!pysem::pathExists(path)) return refuseFile(path, " does not exist");
    const std::optional<bool> container = isContainerName(path);
    if (!container) return refuseFile(path, " is not a valid image file");
    // Catches what exists under a fitting name but is no file, such as a directory called
    // "fw.bin".
    if (!isRegularFile(path)) return refuseFile(path, " is not a valid file");
    if (::access(pysem::fsPath(path).c_str(), R_OK) != 0) {
        return refuseFile(path, " is not readable");
    }
    // Tested before reading, so an empty file is refused without being opened for its content.
    if (fileSize(path) == 0) return refuseFile(path, " is empty or invalid");
    // Read as opened, whatever took the checked name's place since.
    image.bytes = tables::files::readText(path);
    image.container = *container;
    return RetType();
}

RetType Dfu::loadBare(Image& image) {
    binPath_ = image.shown;
    // Size and digest have to be taken before the bytes are moved into imageData_ below, which is
    // also why the image comes in as a mutable reference.
    const std::int64_t size = static_cast<std::int64_t>(image.bytes.size());
    std::string digest = hex(md5(image.bytes));
    imageData_ = Value::bytes(std::move(image.bytes));
    dfuLogger().info("image: {} is a pure FW image", binPath_);
    return RetType(
        RetCode::OK, std::nullopt,
        Dict{
            {"image_length", size}, {"image_hash", std::move(digest)}, {"image_data", imageData_}});
}

RetType Dfu::loadContainer(const Image& image) {
    const std::optional<std::string> prefix = imageKeyPrefix();
    // Without a key prefix no digest can be checked, so the container is refused before it is
    // parsed.
    if (!prefix) return refuse(kInvalidPrefixMessage);
    const ContainerView view = readContainer(image.bytes, RangeRule::Refuse);
    const log::Logger& logger = dfuLogger();
    logger.info("header_length = {}", view.headerLength);
    logger.info("image_length = {}", view.imageLength);
    logger.info("image_start_addr = {}", view.imageStartAddr);
    logger.info("header_hash = {}", hex(view.headerHash));
    logger.info("image_hash = {}", hex(view.imageHash));
    // The header has to be parsed before its digest can be tested, because its dev_type selects
    // the codes that complete the key. Until both digests match, the contents are logged and
    // compared but not stored in the object.
    Value header = parseHeader(view.headerBytes);
    logger.info("header_json = {}", pysem::str(header));

    Value* dev_type = header.asDict().find("dev_type");
    if (!dev_type) throw KeyError("'dev_type'", "dev_type");
    // No codes means that the header's device type does not fit devtype_.
    const std::optional<std::string> codes = firmwareTypeCodes(*dev_type, devtype_);
    if (!codes) {
        return refuse("DFU header device type mismatch: " + pysem::str(devtype_) + " & " +
                      pysem::str(*dev_type));
    }
    const std::string key = imageKey(*prefix, *codes);
    // Both digests use the same key, and the header's is tested first, so a container with two bad
    // digests reports the header.
    if (!headerDigestMatches(view, key)) return refuse("Header hash mismatch");
    if (!imageDigestMatches(view, key)) return refuse("Image hash mismatch");

    // The object needs a copy of its own: the Image belongs to parseDFUFile and is gone when that
    // call returns.
    imageData_ = Value::bytes(std::string(view.image));
    // Here image_hash is an MD5 computed over the image, as for a bare image, and not the
    // container's own image digest logged above.
    return RetType(RetCode::OK, std::nullopt,
                   Dict{{"header", std::move(header)},
                        {"image_length", static_cast<std::int64_t>(view.imageLength)},
                        {"image_hash", hex(md5(view.image))},
                        {"image_data", imageData_}});
}

}  // namespace orv::update
