/*
 * Keeps two pieces of process-wide state: the working directories with a generation counter, and a
 * trace name. The directories are read and replaced as a whole under one mutex, so a reader gets a
 * copy whose three paths belong together. The trace name lives in an atomic pointer, and a null
 * there sends readers to a string guarded by a second mutex.
 */
#include "orv/base/working_dirs.hpp"

#include <atomic>
#include <mutex>

#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/text/lasting.hpp"

namespace orv::working_dirs {

namespace fs = std::filesystem;

namespace {

ForkSafeMutex& mutex() {
    static constinit OnFirstUse<ForkSafeMutex> m;
    return *m;
}

Dirs& stored() {
    static constinit OnFirstUse<Dirs> dirs{[] {
        fs::path cwd = fs::current_path();
        return Dirs{cwd, cwd / "files", cwd / "orv_core_log"};
    }};
    return *dirs;
}

std::atomic<std::uint64_t> counter{0};

void require(const std::string& value, const char* name) {
    if (value.empty()) {
        throw ValueError(std::string("Parameter '") + name +
                         "' is required and cannot be None or empty");
    }
}

}  // namespace

Dirs current() {
    std::lock_guard lock(mutex());
    return stored();
}

fs::path filesDir() { return current().files; }

fs::path absolute(const std::string& path) {
    std::error_code ec;
    fs::path made = fs::absolute(path, ec);
    if (ec) throw OSError(ec.value(), path);
    return made;
}

void init(const std::string& root, const std::string& files, const std::string& log) {
    require(root, "path");
    require(files, "files_dir");
    require(log, "log_dir");
    // The paths are built before the lock is taken, so a failure in absolute() leaves the stored
    // directories and the counter as they were.
    Dirs next{absolute(root), absolute(files), absolute(log)};
    std::lock_guard lock(mutex());
    stored() = std::move(next);
    // Raised after the store and under the same lock: a reader that sees the new number and then
    // calls current() gets these directories or later ones.
    ++counter;
}

std::uint64_t generation() { return counter.load(); }

}  // namespace orv::working_dirs

namespace orv::trace_name {

namespace {
// The slot holds a literal, or (null) the copied name.
std::atomic<const char*> literal{""};
ForkSafeMutex& copiedMutex() {
    static constinit OnFirstUse<ForkSafeMutex> m;
    return *m;
}
Lasting<std::string> copied;
}  // namespace

void set(Literal name) { literal.store(name.text(), std::memory_order_release); }

void setCopied(std::string_view name) {
    std::lock_guard lock(copiedMutex());
    copied->assign(name);
    // Null goes in last, once the copy is complete, because it is what turns get() to the copied
    // string.
    literal.store(nullptr, std::memory_order_release);
}

std::string get() {
    if (const char* name = literal.load(std::memory_order_acquire)) return name;
    std::lock_guard lock(copiedMutex());
    return *copied;
}

}  // namespace orv::trace_name
