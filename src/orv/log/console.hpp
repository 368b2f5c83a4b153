#pragma once

#include <memory>
#include <string_view>

// The process's standard output, for the few lines the library prints rather than logs.
// A host interpreter installs its own writer so the lines interleave with its own output;
// C++ programs get stdout.
namespace orv::console {

class Writer {
public:
    virtual ~Writer() = default;
    virtual void write(std::string_view text) = 0;
};

// Writes `text` as it is: progress texts end in a carriage return so each overwrites the last.
void write(std::string_view text);

// Writes `text` followed by a line break.
void printLine(std::string_view text);

// nullptr restores plain stdout.
void setWriter(std::shared_ptr<Writer> writer);

}  // namespace orv::console
