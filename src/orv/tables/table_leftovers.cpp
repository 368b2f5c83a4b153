#include "orv/tables/table_leftovers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "orv/base/fork_safe_mutex.hpp"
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
    mutable ForkSafeMutex mutex_;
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

// Whether `path` names the file open as `fd` now.
bool namesFile(const std::filesystem::path& path, int fd) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Removed while its lock is held, so a writer whose process id means nothing here (another
// host, another PID namespace) keeps the file it is still writing. The name is checked again
// under the lock: the file opened may have been renamed over the table meanwhile and the
// name taken by a new one. Opened for writing: NFS takes an exclusive lock only on such a
// descriptor.
void removeUnlocked(const std::string& path) {
    const Fd file{::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (!file.open()) return;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
    removeOwn(path, file.get());
}

// Random, so that writers sharing a pid rarely meet on a name; where the kernel gives no
// random bytes, a count of this process's names still keeps its own apart.
std::uint64_t nameNumber() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t n = 0;
    if (::getrandom(&n, sizeof n, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof n)) return n;
    return ++counter;
}

}  // namespace

TemporaryName::TemporaryName(const std::filesystem::path& target) {
    path_ = target.parent_path() /
            (namePrefix(target) + std::to_string(::getpid()) + "-" + std::to_string(nameNumber()));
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

bool lockUnderName(int fd, const std::filesystem::path& name) {
    lockAsWriter(fd);
    return namesFile(name, fd);
}

void removeOwn(const std::filesystem::path& name, int fd) {
    if (namesFile(name, fd)) ::unlink(name.c_str());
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
