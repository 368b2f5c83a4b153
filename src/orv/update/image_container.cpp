/*
 * Splits a container into views of its header, image and digests, and turns the header's device
 * types into the code text that ends the digest key. A reader calls readContainer first, then
 * parseHeader, then the type-code function of its own rule set, and last the digest checks with
 * the finished key. readContainer compares no digest itself, so its result is unverified until
 * those checks have passed.
 */
#include "orv/update/image_container.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "orv/json/json.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/update/digests.hpp"

namespace orv::update {

namespace {

// Does no bounds check: readContainer has made sure of the 12 bytes that its offsets 0, 4 and 8
// need. Bytes 00 00 01 02 give 258. The cast to unsigned char keeps a byte of 0x80 or more from
// being sign-extended over the others.
std::uint32_t bigEndian32(std::string_view file, std::size_t offset) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(file[offset + i]);
    return v;
}

// file[start:start + length] with Python's clipping; the end is computed in 64 bits, so no
// length can wrap around.
std::string_view clipped(std::string_view file, std::uint64_t start, std::uint64_t length) {
    // substr would throw for a start beyond the end. Otherwise it cuts the length itself: start
    // 80, length 50 in a 100-byte file gives 20 bytes.
    if (start >= file.size()) return {};
    return file.substr(static_cast<std::size_t>(start),
                       static_cast<std::size_t>(std::min<std::uint64_t>(length, file.size())));
}

std::string_view whole(std::string_view file, std::uint64_t start, std::uint64_t length,
                       const char* what) {
    // Both operands come from 32-bit fields or small constants, so the 64-bit sum cannot wrap. A
    // range ending exactly at the end of the file passes.
    if (start + length > file.size()) {
        throw ContainerError(std::string(what) + " runs past the end of the file");
    }
    return file.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
}

// Pads to three digits but does not cut: 9 becomes "009", 1234 stays "1234".
std::string codeText(std::int64_t code) { return fmt::format("{:03d}", code); }

void sortInPlace(ValueList& items) {
    // The order is worked out before any element moves, so items that cannot be compared throw
    // with the list still whole.
    const std::vector<std::size_t> order = pysem::sortedOrder(items);
    ValueList sorted;
    sorted.reserve(items.size());
    for (std::size_t i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

std::int64_t integerCode(const Value& v) {
    // A bool has its own test because Python counts it as a kind of int.
    if (!v.isInt() || v.isBool()) {
        throw TypeError("device type " + pysem::repr(v) + " is not an integer");
    }
    return v.asInt();
}

}  // namespace

ContainerView readContainer(std::string_view file, RangeRule rule) {
    if (file.size() < kLengthFieldsSize) {
        throw ContainerError("the container is shorter than its length fields");
    }
    ContainerView view;
    view.headerLength = bigEndian32(file, 0);
    view.imageLength = bigEndian32(file, 4);
    view.imageStartAddr = bigEndian32(file, 8);
    if (rule == RangeRule::CutShort) {
        // The digests lie at 16 and 48 and end at 80, where the header starts. In a 20-byte file
        // this rule yields a 4-byte header digest and leaves the other views empty, except an
        // image that starts within those bytes.
        view.headerHash = clipped(file, 16, kHashSize);
        view.imageHash = clipped(file, 16 + kHashSize, kHashSize);
        view.headerBytes = clipped(file, kPreambleSize, view.headerLength);
        view.image = clipped(file, view.imageStartAddr, view.imageLength);
        return view;
    }
    view.headerHash = whole(file, 16, kHashSize, "the header digest");
    view.imageHash = whole(file, 16 + kHashSize, kHashSize, "the image digest");
    view.headerBytes = whole(file, kPreambleSize, view.headerLength, "the header area");
    view.image = whole(file, view.imageStartAddr, view.imageLength, "the image range");
    return view;
}

Value parseHeader(std::string_view header_bytes) {
    const std::size_t first = header_bytes.find_first_not_of('\0');
    // An area of NUL bytes alone becomes empty text. NUL bytes between the first and last other
    // byte are kept.
    const std::string_view text =
        first == std::string_view::npos
            ? std::string_view()
            : header_bytes.substr(first, header_bytes.find_last_not_of('\0') - first + 1);
    pysem::checkUtf8(text);
    Value header = json::loads(text);
    if (!header.isDict()) throw ValueError("the container header is not a JSON object");
    return header;
}

std::optional<std::string> firmwareTypeCodes(Value& dev_type, const Value& target_type) {
    if (!dev_type.isList()) {
        if (dev_type != target_type) return std::nullopt;
        return codeText(integerCode(dev_type));
    }
    ValueList& types = dev_type.items();
    sortInPlace(types);
    // Looked up before any code is converted, so a list without the target gives nullopt even if
    // it holds non-integers.
    if (std::find(types.begin(), types.end(), target_type) == types.end()) return std::nullopt;
    std::string codes;
    // All the types go into the text, not just the target: 25, 9, 12 with target 12 gives
    // "009012025".
    for (const Value& t : types) codes += codeText(integerCode(t));
    return codes;
}

Value fpgaDeviceTypes(const Dict& header) {
    const Value* upper = header.find("DEV_TYPE");
    // An empty list is falsy too and falls through to "dev_type", whose value is returned whatever
    // it is.
    if (upper && pysem::truthy(*upper)) return *upper;
    const Value* lower = header.find("dev_type");
    return lower ? *lower : Value();
}

std::string fpgaTypeCodes(Value& dev_types) {
    if (!dev_types.isList()) return codeText(pysem::toInt(dev_types));
    ValueList& types = dev_types.items();
    // Sorted before conversion, so the order is that of the stored values, not of the integers
    // made from them.
    sortInPlace(types);
    std::string codes;
    for (const Value& t : types) codes += codeText(pysem::toInt(t));
    return codes;
}

// The key ends with codes taken from the header itself, so the header is parsed before its digest
// can be checked.
bool headerDigestMatches(const ContainerView& view, std::string_view key) {
    return digestsEqual(hmacSha256(key, view.headerBytes), view.headerHash);
}

// Under CutShort the image may be shorter than imageLength; the digest is taken over the bytes
// present.
bool imageDigestMatches(const ContainerView& view, std::string_view key) {
    return digestsEqual(hmacSha256(key, view.image), view.imageHash);
}

}  // namespace orv::update
