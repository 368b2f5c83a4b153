#include "orv/tables/table_leftovers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "orv/tables/file_descriptors.hpp"
#include "orv/tables/table_files.hpp"
#include "orv/text/lasting.hpp"

namespace orv::tables::files::detail {

namespace {

std::string namePrefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + ".tmp";
}

// The file names of the temporary files this process is writing through now.
class NamesInUse {
public:
    void add(const std::string& name) {
        const std::lock_guard held(mutex_);
        names_.insert(name);
    }
    void remove(const std::string& name) {
        const std::lock_guard held(mutex_);
        names_.erase(name);
    }
    bool contains(const std::string& name) const {
        const std::lock_guard held(mutex_);
        return names_.contains(name);
    }

private:
    mutable std::mutex mutex_;
    std::set<std::string> names_;
};

NamesInUse& namesInUse() {
    static Lasting<NamesInUse> names;
    return *names;
}

// The writer's process id in a name "<prefix><pid>-<n>"; none for any other name.
std::optional<pid_t> writerOf(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1))) return std::nullopt;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
    if (ec != std::errc() || pid <= 0) return std::nullopt;
    return pid;
}

// Process ids are reused: a name under this process's own id that it is not writing through
// was left by a dead process that had the same id.
bool writerAlive(pid_t pid, const std::string& name) {
    if (pid == ::getpid()) return namesInUse().contains(name);
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Removed while its lock is held, so a writer on another host, whose process ids mean
// nothing here, keeps the file it is still writing. Opened for writing: NFS takes an
// exclusive lock only on such a descriptor.
void removeUnlocked(const std::string& path) {
    const Fd file{::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (!file.open()) return;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
    ::unlink(path.c_str());
}

}  // namespace

TemporaryName::TemporaryName(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    path_ = target.parent_path() /
            (namePrefix(target) + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    namesInUse().add(path_.filename().string());
}

TemporaryName::TemporaryName(TemporaryName&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

TemporaryName::~TemporaryName() {
    if (!path_.empty()) namesInUse().remove(path_.filename().string());
}

void lockAsWriter(int fd) {
    // A file system without locks only loses the guard against a sweep from another host.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void clearLeftovers(const std::filesystem::path& target) {
    const std::string prefix = namePrefix(target);
    for (const std::string& path : listMatching(folderOf(target), prefix, "")) {
        const std::string name = std::filesystem::path(path).filename().string();
        const auto pid = writerOf(name, prefix);
        if (pid && !writerAlive(*pid, name)) removeUnlocked(path);
    }
}

}  // namespace orv::tables::files::detail
