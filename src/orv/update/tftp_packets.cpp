/*
 * Builds and parses TFTP packets as byte strings, with words of 16 bits in network order and texts
 * ended by a NUL. The builders append to a string through putWord and putText; readReply goes the
 * other way through wordAt and fields, and yields a Reply only when the datagram has the shape its
 * opcode demands.
 */
#include "orv/update/tftp_packets.hpp"

namespace orv::tftp {

namespace {

// High byte first: 515 (0x0203) goes out as the bytes 2 and 3.
void putWord(std::string& out, std::uint16_t word) {
    out.push_back(static_cast<char>(word >> 8));
    out.push_back(static_cast<char>(word & 0xFF));
}

void putText(std::string& out, std::string_view text) {
    out.append(text);
    out.push_back('\0');
}

// The caller checks that at + 1 is inside bytes. Without the unsigned casts, a byte from 0x80 up
// would be sign-extended where char is signed and spoil the other half.
std::uint16_t wordAt(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

// Splits NUL-terminated fields; nullopt when the last one lacks its NUL.
std::optional<std::vector<std::string>> fields(std::string_view bytes) {
    // Empty input gives an empty list, not nullopt.
    std::vector<std::string> out;
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\0');
        if (end == std::string_view::npos) return std::nullopt;
        out.emplace_back(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace

std::string writeRequest(std::string_view filename, const Options& options) {
    std::string out;
    putWord(out, WRQ);
    putText(out, filename);
    // In octet mode the server takes the bytes as they are, with no line-end translation.
    putText(out, "octet");
    for (const auto& [name, value] : options) {
        putText(out, name);
        putText(out, value);
    }
    return out;
}

std::string errorPacket(std::uint16_t code, std::string_view message) {
    std::string out;
    putWord(out, ERROR);
    putWord(out, code);
    putText(out, message);
    return out;
}

void dataPacket(std::string& packet, std::uint16_t block, std::string_view payload) {
    packet.clear();
    putWord(packet, DATA);
    putWord(packet, block);
    packet.append(payload);
}

std::optional<Reply> readReply(std::string_view datagram) {
    if (datagram.size() < 2) return std::nullopt;
    Reply reply;
    // The enum has a fixed underlying type, so an unknown opcode is still a valid value and
    // reaches the default case.
    reply.opcode = static_cast<Opcode>(wordAt(datagram, 0));
    std::string_view rest = datagram.substr(2);
    switch (reply.opcode) {
        case ACK:
            if (rest.size() != 2) return std::nullopt;
            reply.number = wordAt(rest, 0);
            return reply;
        case ERROR: {
            if (rest.size() < 2) return std::nullopt;
            reply.number = wordAt(rest, 0);
            // Some servers leave out the final NUL; the text is still worth showing.
            std::string_view text = rest.substr(2);
            // Without a NUL, find gives npos and substr takes the whole text.
            reply.message = std::string(text.substr(0, text.find('\0')));
            return reply;
        }
        case OACK: {
            auto parts = fields(rest);
            // An odd count means a name without its value. An OACK with no options at all passes.
            if (!parts || parts->size() % 2 != 0) return std::nullopt;
            for (std::size_t i = 0; i < parts->size(); i += 2)
                reply.options.emplace_back((*parts)[i], (*parts)[i + 1]);
            return reply;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace orv::tftp
