#pragma once

#include <filesystem>

// The temporary names under which a replacement of a table is made, and the clearing of those
// a killed writer left behind.
namespace orv::tables::files::detail {

// A fresh temporary name beside `target`: ".<table>.tmp<pid>-<n>", n counting this process's
// names. While the object lives the name counts as this process's own, so a sweep made by
// another thread leaves it alone.
class TemporaryName {
public:
    explicit TemporaryName(const std::filesystem::path& target);
    TemporaryName(TemporaryName&& other) noexcept;
    TemporaryName& operator=(TemporaryName&&) = delete;
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Takes the writer's lock on a replacement being made: a sweep, here or on another host
// sharing the folder, leaves a locked file alone.
void lockAsWriter(int fd);

// Removes the temporary files of `target` that writers killed before their rename left
// beside it: those whose process is gone and whose lock nobody holds. Best effort: a file
// that cannot be removed stays.
void clearLeftovers(const std::filesystem::path& target);

}  // namespace orv::tables::files::detail
