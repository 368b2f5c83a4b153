#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// TFTP packets (RFC 1350 with the option extension of RFC 2347): building the ones a write
// client sends and reading the ones a server answers with. No I/O.
namespace orv::tftp {

enum Opcode : std::uint16_t { RRQ = 1, WRQ = 2, DATA = 3, ACK = 4, ERROR = 5, OACK = 6 };

enum ErrorCode : std::uint16_t { UNKNOWN_TRANSFER_ID = 5, OPTION_REFUSED = 8 };

// Name and value, kept in the order they are sent: some servers read them by position.
using Options = std::vector<std::pair<std::string, std::string>>;

std::string writeRequest(std::string_view filename, const Options& options);
std::string errorPacket(std::uint16_t code, std::string_view message);
// Fills `packet` with a DATA packet, reusing its storage.
void dataPacket(std::string& packet, std::uint16_t block, std::string_view payload);

// A server's reply as far as a write client reads it.
struct Reply {
    Opcode opcode = ACK;
    std::uint16_t number = 0;  // the block of an ACK, the code of an ERROR
    std::string message;       // of an ERROR
    Options options;           // of an OACK
};

// nullopt for a datagram that is no well-formed ACK, OACK or ERROR.
std::optional<Reply> readReply(std::string_view datagram);

}  // namespace orv::tftp
