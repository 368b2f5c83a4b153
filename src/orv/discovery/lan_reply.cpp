/*
 * Turns a reply's bytes into text, picks out the address it names and compares that with the
 * sender's. No state is kept between calls.
 */
#include "orv/discovery/lan_reply.hpp"

#include <arpa/inet.h>

#include <string_view>

#include "orv/text/unicode.hpp"

namespace orv::lan_reply {

namespace {

std::string_view trimmed(std::string_view s) {
    const char* blanks = " \t\r\n\v\f";
    std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::optional<in_addr> parseIpv4(std::string_view text) {
    in_addr addr{};
    if (inet_pton(AF_INET, std::string(text).c_str(), &addr) != 1) return std::nullopt;
    return addr;
}

}  // namespace

std::optional<std::string> text(std::string_view datagram, bool filled) {
    if (auto fault = unicode::firstUtf8Fault(datagram)) {
        // Only a fault reaching the last byte of a filled read passes for a cut: after "ab", a
        // lone first byte of a longer character is dropped and "ab" kept.
        const bool cutByRead = filled && fault->end == datagram.size() &&
                               std::string_view(fault->reason) == "unexpected end of data";
        if (!cutByRead) return std::nullopt;
        datagram = datagram.substr(0, fault->at);
    }
    // Empty or all-NUL input gives an empty string, not nullopt.
    std::size_t end = datagram.find_last_not_of('\0');
    return std::string(datagram.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

std::optional<std::string> namedAddress(std::string_view line) {
    std::size_t first = line.find(',');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(first + 1);
    // Without a second comma the rest of the line is the field; "a," yields an empty string.
    return std::string(trimmed(rest.substr(0, rest.find(','))));
}

bool namesSender(std::string_view named, std::string_view sender) {
    std::optional<in_addr> a = parseIpv4(named);
    std::optional<in_addr> b = parseIpv4(sender);
    // Both must parse, so two equal host names do not match.
    return a && b && a->s_addr == b->s_addr;
}

}  // namespace orv::lan_reply
