#pragma once

#include <optional>
#include <string>

#include "orv/base/version.hpp"
#include "orv/pysem/value.hpp"
#include "orv/update/dfu.hpp"

// Whether the version an instrument states after an update proves that it runs the image.
// VER reads any text (a part that is no integer counts 0), which suits the firmware gates but
// would let "1.3.x" or "1.3.0junk" pass for the image's 1.3.0; the proof reads strictly.
namespace orv::update {

// The version an image announces: as its header states it, and as a VER.
struct ImageVersion {
    std::string stated;
    VER version;
};

// The version a Value announces: None gives none, a text is stated as it stands, a VER in
// its text form.
std::optional<ImageVersion> announcedVersion(const Value& version);

// The version of the checked container ("fw_ver" of its header), if any.
std::optional<ImageVersion> imageVersion(const Dfu& dfu);

// True when `stated` is a clean version (digits and dots, at most one leading "v") equal to
// the image's, a fourth part 0 counting as absent as in VER's text form ("1.3.0.0" is 1.3.0).
bool provesImage(const std::string& stated, const VER& image);

// Why `answer` (the instrument's reply to the version query) does not prove `image`, as
// "<answer> differs from the image's <image>", both as stated; nullopt when it proves it or
// there is no image version to prove.
std::optional<std::string> versionMismatch(const Value& answer,
                                           const std::optional<ImageVersion>& image);

}  // namespace orv::update
