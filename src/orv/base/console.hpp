#pragma once

#include <functional>
#include <string_view>

// The process's standard output, for the few lines the library prints rather than logs.
// A host interpreter installs its own writer so the lines interleave with its own output;
// C++ programs get stdout.
namespace orv::console {

using Writer = std::function<void(std::string_view)>;

// Writes `text` followed by a line break.
void printLine(std::string_view text);

// nullptr restores plain stdout.
void setWriter(Writer writer);

}  // namespace orv::console
