/*
 * Compares the version an instrument reports with the one an image announces. imageVersion takes
 * the latter from the container's header by way of announcedVersion; versionMismatch turns the
 * answer into text and has provesImage judge it. Versions are compared as numbers, while the
 * message quotes both sides as stated.
 */
#include "orv/update/version_proof.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

#include "orv/pysem/pytext.hpp"
#include "orv/text/ascii.hpp"

namespace orv::update {

namespace {

bool isCleanVersion(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    // Tells whether the current part has a digit yet. Each accepted dot resets it, so "1..3" fails
    // at the second dot and "1." at the end.
    bool digitSeen = false;
    for (char c : text) {
        if (ascii::isDigit(c)) {
            digitSeen = true;
        } else if (c != '.' || !digitSeen) {
            return false;  // a letter, a sign, a blank, or a dot without digits before it
        } else {
            digitSeen = false;
        }
    }
    return digitSeen;  // no trailing dot, no empty text
}

std::vector<Value> withoutZeroPatch(const VER& v) {
    std::vector<Value> numbers = v.numbers();
    if (numbers.size() == 4 && numbers[3] == Value(0)) numbers.pop_back();
    return numbers;
}

}  // namespace

std::optional<ImageVersion> announcedVersion(const Value& version) {
    if (version.isNone()) return std::nullopt;
    VER ver = versionOf(version);
    // Taken before ver is moved from in the return.
    std::string stated = version.isStr() ? version.asStr() : ver.str();
    return ImageVersion{std::move(stated), std::move(ver)};
}

std::optional<ImageVersion> imageVersion(const Dfu& dfu) {
    const Value* header = dfu.dfuStruct().asDict().find("header");
    if (!header || !header->isDict()) return std::nullopt;
    const Value* ver = header->asDict().find("fw_ver");
    // A missing "fw_ver" is passed on as None, so both cases give nullopt.
    std::optional<ImageVersion> announced = announcedVersion(ver ? *ver : Value());
    // The check made the entry a VER; what the image stated is kept beside it.
    if (announced && !dfu.imageFwStated().empty()) announced->stated = dfu.imageFwStated();
    return announced;
}

bool provesImage(const std::string& stated, const VER& image) {
    return isCleanVersion(stated) && withoutZeroPatch(VER(stated)) == withoutZeroPatch(image);
}

std::optional<std::string> versionMismatch(const Value& answer,
                                           const std::optional<ImageVersion>& image) {
    if (!image) return std::nullopt;
    const std::string stated = pysem::str(answer);
    if (provesImage(stated, image->version)) return std::nullopt;
    return stated + " differs from the image's " + image->stated;
}

}  // namespace orv::update
