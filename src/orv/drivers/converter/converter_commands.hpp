#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "orv/service/command_table.hpp"

namespace orv::drivers::converter {

// The converter's entries, added after the base's (the box replaces its frequency words).
void addCommands(CommandTable& table);

// The frame identifier of each word the module takes over USB. An identifier never carries
// the header-only bit 0x1000 and is neither the write-only command 0x0050 nor the read
// request 0x2F00, so the link runs every word as a full write-then-read transaction.
struct FrameWord {
    std::string_view word;
    std::uint16_t id;
};
inline constexpr std::array<FrameWord, 15> kFrameWords{{
    {"QUERY_SN", 0x0101},
    {"QUERY_HW_VERSION", 0x0102},
    {"QUERY_FW_VERSION", 0x0103},
    {"GET_DEVICE_TYPE", 0x0201},
    {"GET_LO_CAPABILITY", 0x0202},
    {"GET_LO_RANGE", 0x0203},
    {"SET_LO_FREQ", 0x0204},
    {"SET_LO_FREQ_NOSAVE", 0x0205},
    {"GET_LO_FREQ", 0x0206},
    {"GET_ALL_STATUS", 0x0207},
    {"GET_SYS_STATUS", 0x0208},
    {"GET_LO_STATUS", 0x0209},
    {"GET_REF_STATUS", 0x020A},
    {"GET_REF_CONFIG", 0x020B},
    {"SET_REF_CONFIG", 0x020C},
}};

// nullopt for a word the module does not take.
std::optional<std::uint16_t> frameId(std::string_view word);

}  // namespace orv::drivers::converter
