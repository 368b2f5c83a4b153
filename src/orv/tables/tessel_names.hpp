#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

// Time-stamped names of custom antenna kits: base name, "_", sixteen digits of local date
// and time down to hundredths of a second, and the local UTC offset ("+0800", "-0500").
namespace orv::tables {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The clock kit names are stamped from; an empty function restores the system clock.
void setKitWallClock(WallClock clock);

// `base` + "_" + stamp of the current local time (hundredths truncated) + offset. Two calls
// within the same hundredth give the same name.
std::string kitFullName(std::string_view base);

// Whether `text` (the part of a kit name after its last "_") is such a stamp: the digits
// before the offset minus their last two form a valid "%Y%m%d%H%M%S" date and time, and a
// "+" or "-" offset follows them.
bool isKitTimeStamp(std::string_view text);

}  // namespace orv::tables
