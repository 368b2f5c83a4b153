/*
 * Builds the box's command texts and takes its replies apart. The state string's layout comes
 * entirely from the UDState enumeration: item count, names and digit positions are all derived
 * from it, so reading (readStateDigits, stateStatus) and writing (stateArgument) stay in step when
 * a member is added. Callers are expected to pass a reply through stateText and stateLengthValid
 * before splitting it into digits and status.
 */
#include "orv/drivers/converter/box_protocol.hpp"

#include <fmt/format.h>

#include "orv/base/ret_type.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::converter::box {

namespace {

const EnumType& stateType() { return EnumTraits<UDState>::type(); }

// Python's int() of a frequency: numbers are cut toward zero, integer text is read.
std::int64_t intOf(const Value& freq) { return pysem::toInt(freq); }

// Accepts the integer 7 and the text "7" alike and returns the character '7'; 10, -1, "07" and ""
// are refused, which keeps each item exactly one character wide.
char stateDigit(const std::string& item, const Value& value) {
    if (value.isInt() && value.asInt() >= 0 && value.asInt() <= 9) {
        return static_cast<char>('0' + value.asInt());
    }
    if (value.isStr() && value.asStr().size() == 1 && value.asStr()[0] >= '0' &&
        value.asStr()[0] <= '9') {
        return value.asStr()[0];
    }
    throw ValueError(item + " must be one decimal digit, not " + pysem::repr(value));
}

}  // namespace

const VER& lastThreeFreqFirmware() {
    // The holder is constant-initialised and the VER is built on the first call, so no version
    // parsing runs during static initialisation.
    static constinit const OnFirstUse<VER> version{[] { return VER("2.1.3"); }};
    return *version;
}

const VER& firstStaticIpFirmware() {
    static constinit const OnFirstUse<VER> version{[] { return VER("3.0.2.2"); }};
    return *version;
}

std::string staticIpRefusal(const VER& fw) {
    return "This FW ver: " + fw.str() +
           " not support query Static IP, please upgrade to v3.1.0 or later.";
}

std::string connectText(const Value& address, DevInterface via) {
    return "connect:" + pysem::str(address) + ":" + std::to_string(static_cast<std::int64_t>(via));
}

std::string threeFreqCommand(const Value& freq_ud, const Value& freq_rf, const Value& freq_if) {
    return "UDFREQ " + freqText(freq_ud) + " RFFREQ " + freqText(freq_rf) + " IFFREQ " +
           freqText(freq_if);
}

std::string freqText(const Value& freq) { return std::to_string(intOf(freq)); }

Dict emptyFreqConfig() {
    return Dict{
        {"UDFreq", std::int64_t{0}}, {"RFFreq", std::int64_t{0}}, {"IFFreq", std::int64_t{0}}};
}

Dict freqConfigOfReply(const Value& reply) {
    // Starting from the zero record means the RF and IF entries are present and 0 whatever the
    // reply says; only UDFreq is read from it.
    Dict config = emptyFreqConfig();
    if (!reply.isStr()) {
        throw TypeError("a frequency reply is text, not '" + reply.typeName() + "'");
    }
    if (!reply.asStr().empty()) config.set("UDFreq", pysem::wholeParseInt(reply.asStr()));
    return config;
}

// One less than the member count, because NO_SET has no digit in the string.
std::size_t stateItemCount() { return stateType().members.size() - 1; }

const std::string& stateItemName(std::size_t position) {
    // The position is looked up as an enum value, so the items' values must run from 0 without
    // gaps for the digits to line up.
    const std::string* name = stateType().nameOf(static_cast<std::int64_t>(position));
    if (!name) throw IndexError("no UDState item at position " + std::to_string(position));
    return *name;
}

const std::string& stateText(const Value& reply) {
    if (!reply.isStr()) throw TypeError("object of type '" + reply.typeName() + "' has no len()");
    return reply.asStr();
}

bool stateLengthValid(std::string_view text) {
    // The member count equals the items plus one, which is the digits and a one-character status.
    // With 8 items, lengths 9 to 11 pass.
    const std::size_t shortest = stateType().members.size();
    return text.size() >= shortest && text.size() <= shortest + 2;
}

void readStateDigits(std::string_view text, Dict& cache) {
    for (std::size_t i = 0; i < stateItemCount(); ++i) {
        // Checked for each item rather than up front: a text of three digits stores three items
        // and then throws.
        if (i >= text.size()) throw IndexError("string index out of range");
        cache.set(stateItemName(i), pysem::parseInt(text.substr(i, 1)));
    }
}

std::string_view stateDigits(std::string_view text) { return text.substr(0, stateItemCount()); }

std::string_view stateStatusText(std::string_view text) {
    // The length test matters because substr throws when the start lies past the end; a short text
    // gives an empty status instead. The view points into the caller's text and must not outlive
    // it.
    return text.size() > stateItemCount() ? text.substr(stateItemCount()) : std::string_view();
}

RetCode stateStatus(std::string_view text) {
    return retCodeFromInt(pysem::parseInt(stateStatusText(text)));
}

// Walks the items in enum order, not in the dictionary's order, so values 1, 0, 2 for the first
// three items begin the argument with "102".
std::string stateArgument(const Dict& working) {
    std::string argument;
    for (std::size_t i = 0; i < stateItemCount(); ++i) {
        const std::string& item = stateItemName(i);
        const Value* value = working.find(item);
        if (!value) throw KeyError(pysem::strRepr(item), Value(item));
        argument += stateDigit(item, *value);
    }
    return argument;
}

std::int64_t sourceValue(const Value& source) {
    if (source.isEnum<UD_REF>()) return source.asEnum().value;
    if (source.isInt() && EnumTraits<UD_REF>::type().hasValue(pysem::clampedInt(source))) {
        return source.asInt();
    }
    throw ValueError(pysem::repr(source) + " is not a valid UD_REF");
}

}  // namespace orv::drivers::converter::box
