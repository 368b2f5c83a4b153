#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/value.hpp"

// The signed ".tbin" container read by both the firmware updater and the FPGA programmer:
// an 80-byte preamble (three big-endian lengths, a reserved word, two HMAC-SHA256 digests),
// a NUL-padded JSON header at offset 80 and the image at the offset the preamble names.
// The two readers share the layout, the key and the digests; they differ in how they treat
// byte ranges past the end of the file and in how they read the header's device types, so
// both rule sets live here and each reader picks its own.
namespace orv::update {

inline constexpr std::size_t kLengthFieldsSize = 12;
inline constexpr std::size_t kPreambleSize = 80;
inline constexpr std::size_t kHashSize = 32;

// Refuse: the firmware updater does not let the preamble announce bytes the file lacks (the
// transfer would announce a size that is never sent). CutShort: the FPGA programmer takes a
// range as far as the file goes, and the digests then decide.
enum class RangeRule { Refuse, CutShort };

// A container too short for its fields, or (under Refuse) naming bytes past its end.
class ContainerError : public ValueError {
public:
    using ValueError::ValueError;
};

// Views into the file's bytes; valid as long as those bytes are.
struct ContainerView {
    std::uint32_t headerLength = 0;
    std::uint32_t imageLength = 0;
    std::uint32_t imageStartAddr = 0;
    std::string_view headerHash;
    std::string_view imageHash;
    std::string_view headerBytes;  // as stored, NUL padding included: what the digest covers
    std::string_view image;
};

ContainerView readContainer(std::string_view file, RangeRule rule);

// The header object: the header area less the NUL bytes at both ends, decoded as UTF-8 JSON.
// Throws the JSON decoding error, or ValueError when the JSON is not an object.
Value parseHeader(std::string_view header_bytes);

// Firmware rule: the header's "dev_type" is one integer or a list of integers, and names the
// target's type. A list is sorted in place (the header then holds it sorted). Returns the
// device-type code text ("009", "009012025"), or nullopt when the target's type is not named.
// Throws when the types cannot be sorted or a matched code is no integer.
std::optional<std::string> firmwareTypeCodes(Value& dev_type, const Value& target_type);

// FPGA rule: the device types under "DEV_TYPE", or under "dev_type" when that one is absent or
// falsy; None when neither holds any.
Value fpgaDeviceTypes(const Dict& header);
// FPGA rule: the code text of any value int() converts (decimal text, a float truncated); a
// list is sorted in place first. Throws the conversion's error (TypeError for None).
std::string fpgaTypeCodes(Value& dev_types);

// Both digests recomputed under `key` and compared in constant time.
bool headerDigestMatches(const ContainerView& view, std::string_view key);
bool imageDigestMatches(const ContainerView& view, std::string_view key);

}  // namespace orv::update
