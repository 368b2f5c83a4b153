#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Process-wide working directories and the trace name drivers print in their log lines.
// Readers may run on any thread; the facade is the only writer of the directories.
namespace orv::working_dirs {

struct Dirs {
    std::filesystem::path root;
    std::filesystem::path files;
    std::filesystem::path log;
};

// Until init() runs: the current directory at first use, with "files" and "orv_core_log".
Dirs current();
std::filesystem::path filesDir();

// Stores all three as absolute paths (relative ones under the current directory, without
// resolving ".." or links). ValueError "Parameter 'X' is required and cannot be None or empty"
// for the first empty one, before anything changes.
void init(const std::string& root, const std::string& files, const std::string& log);

// `path` made absolute under the current directory (no ".." or links resolved); OSError when
// the current directory cannot be read.
std::filesystem::path absolute(const std::string& path);

// Bumped on every init(), so holders of derived objects know when to refresh them.
std::uint64_t generation();

}  // namespace orv::working_dirs

namespace orv::trace_name {

// A name written in the source. The slot keeps the text itself rather than a copy, so that
// setting it (a few times on every steering call) is one atomic store and takes no lock:
// only a constant converts (the constructor is consteval), so no name can go away while the
// slot still points at it.
class Literal {
public:
    consteval Literal(const char* text) : text_(text) {}
    const char* text() const { return text_; }

private:
    const char* text_;
};

// One slot for the whole process: operations running at once overwrite each other's name.
void set(Literal name);
// A name made at run time (the host's): copied into storage of the slot's own.
void setCopied(std::string_view name);
std::string get();

}  // namespace orv::trace_name
