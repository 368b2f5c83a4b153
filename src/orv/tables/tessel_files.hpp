#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orv/log/log.hpp"
#include "orv/pysem/value.hpp"

// Antenna-kit files "TESSEL_<kit>.csv": one row per field, the key in the first cell, no
// header. Read and written as UTF-8.
namespace orv::tables::tessel_files {

inline constexpr const char* kPrefix = "TESSEL_";
inline constexpr const char* kSuffix = ".csv";

struct KitFile {
    std::string name;
    Dict record;  // only the entries whose rows the file has
};

// What a file must agree with to be taken.
struct ReadRules {
    const Value& supportDevs;   // a DEV_TYPE row must name one of these
    std::int64_t offsetValues;  // values an OFFSET row holds: channels x polarisations
};

// Reads one kit file; none when the file is refused, each refusal logged on `logger`.
std::optional<KitFile> read(const std::string& path, const ReadRules& rules,
                            const log::Logger& logger);

// The file text of a kit: TESSEL_NAME, then every other field in declaration order, each
// row ended by "\r\n". KeyError when the record lacks a field.
std::string text(const std::string& name, const Dict& record);

}  // namespace orv::tables::tessel_files
