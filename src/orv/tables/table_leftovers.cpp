#include "orv/tables/table_leftovers.hpp"

#include <dirent.h>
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
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/tables/file_descriptors.hpp"

namespace orv::tables::files::detail {

namespace {

std::string namePrefix(const std::string& table) { return "." + table + ".tmp"; }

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
    static constinit OnFirstUse<NamesInUse> names;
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

// Removed while its lock is held, so a writer whose process id means nothing here (another
// host, another PID namespace) keeps the file it is still writing. The name is checked again
// under the lock: the file opened may have been renamed over the table meanwhile and the
// name taken by a new one. Opened for writing: NFS takes an exclusive lock only on such a
// descriptor.
void removeUnlocked(int folder, const std::string& name) {
    const Fd file{
        ::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (!file.open()) return;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
    removeOwn(folder, name, file.get());
}

// The folder's entries starting with `prefix`; none where it cannot be read (a folder the
// user may enter but not list).
std::vector<std::string> entriesStartingWith(int folder, const std::string& prefix) {
    std::vector<std::string> out;
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (listing < 0) return out;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return out;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.starts_with(prefix)) out.emplace_back(name);
    }
    ::closedir(dir);
    return out;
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

TemporaryName::TemporaryName(const std::string& table)
    : name_(namePrefix(table) + std::to_string(::getpid()) + "-" + std::to_string(nameNumber())) {
    namesInUse().add(name_);
}

TemporaryName::TemporaryName(TemporaryName&& other) noexcept : name_(std::move(other.name_)) {
    other.name_.clear();
}

TemporaryName::~TemporaryName() {
    if (!name_.empty()) namesInUse().remove(name_);
}

std::size_t longestTemporaryName(const std::string& table) {
    constexpr std::size_t kNumberDigits = std::numeric_limits<std::uint64_t>::digits10 + 1;
    return namePrefix(table).size() + std::to_string(::getpid()).size() + 1 + kNumberDigits;
}

void lockAsWriter(int fd) {
    // A file system without locks only loses the guard against a sweep from another host.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

bool lockUnderName(int fd, int folder, const std::string& name) {
    lockAsWriter(fd);
    return namesFile(folder, name, fd);
}

void removeOwn(int folder, const std::string& name, int fd) {
    if (namesFile(folder, name, fd)) ::unlinkat(folder, name.c_str(), 0);
}

void clearLeftovers(int folder, const std::string& table) {
    const std::string prefix = namePrefix(table);
    for (const std::string& name : entriesStartingWith(folder, prefix)) {
        const auto pid = writerOf(name, prefix);
        if (pid && !writerAlive(*pid, name)) removeUnlocked(folder, name);
    }
}

}  // namespace orv::tables::files::detail
