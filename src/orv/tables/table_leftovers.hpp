#pragma once

#include <cstddef>
#include <string>

// The temporary names under which a replacement of a table is made, and the clearing of those
// a killed writer left behind. Every name is one entry of the table's folder, reached through
// the folder's descriptor, so nothing swapped into the path meanwhile redirects a step.
namespace orv::tables::files::detail {

// A fresh temporary name beside the table `table`: ".<table>.tmp<pid>-<n>", n drawn at
// random, since writers in other PID namespaces or on other hosts may have the same pid.
// While the object lives the name counts as this process's own, so a sweep made by another
// thread leaves it alone.
class TemporaryName {
public:
    explicit TemporaryName(const std::string& table);
    TemporaryName(TemporaryName&& other) noexcept;
    TemporaryName& operator=(TemporaryName&&) = delete;
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName();
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// The longest name a TemporaryName of `table` made by this process may have: a folder that
// cannot hold it has no room for the replacement beside the table.
std::size_t longestTemporaryName(const std::string& table);

// Takes the writer's lock on a replacement being made: a sweep, here or on another host
// sharing the folder, leaves a locked file alone.
void lockAsWriter(int fd);

// The same for a replacement made under `name` before it could be locked: whether `name`
// still holds it once locked. A sweep may have taken the unlocked file for a dead writer's
// and removed it; the writer then starts over under a new name.
bool lockUnderName(int fd, int folder, const std::string& name);

// Removes a writer's own replacement `name`, open and locked as `fd`, where the name still
// holds it: a name the writer lost may be another writer's now.
void removeOwn(int folder, const std::string& name, int fd);

// Removes the temporary files of the table `table` in `folder` that writers killed before
// their rename left: those whose process is gone and whose lock nobody holds, removed only
// while the sweep holds the lock and the name still holds the file it locked. Best effort: a
// file that cannot be removed, or a folder that cannot be listed, stays as it is.
void clearLeftovers(int folder, const std::string& table);

}  // namespace orv::tables::files::detail
