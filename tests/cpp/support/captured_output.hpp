#pragma once

#include <string>
#include <string_view>

#include "orv/log/console.hpp"

namespace orv::testing {

// Collects what the library prints.
struct CapturedOutput : console::Writer {
    std::string text;
    void write(std::string_view s) override { text += s; }
};

}  // namespace orv::testing
