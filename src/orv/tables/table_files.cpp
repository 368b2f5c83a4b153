#include "orv/tables/table_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <system_error>

#include "orv/pysem/errors.hpp"

namespace orv::tables::files {

namespace {

[[noreturn]] void failWithErrno(int err, const std::filesystem::path& path) {
    throw OSError(err, path.string());
}

// Closes the descriptor on every path out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

void writeAll(int fd, std::string_view content, const std::filesystem::path& path) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failWithErrno(errno, path);
        content.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::filesystem::path temporaryBeside(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    return path.parent_path() / ("." + path.filename().string() + ".tmp" +
                                 std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

}  // namespace

std::vector<std::string> listMatching(const std::filesystem::path& dir, std::string_view prefix,
                                      std::string_view suffix) {
    std::vector<std::string> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
            name.ends_with(suffix)) {
            out.push_back((dir / name).string());
        }
    }
    return out;
}

std::string readText(const std::filesystem::path& path) {
    return *readTextWithin(path, std::numeric_limits<std::size_t>::max() - 1);
}

std::optional<std::string> readTextWithin(const std::filesystem::path& path, std::size_t maxBytes) {
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) failWithErrno(errno, path);
    // Read straight into a buffer of the file's size; it grows only if the file does. A
    // stream has no size: it is read until it ends or passes the bound.
    struct stat st {};
    const bool sized = ::fstat(file.fd, &st) == 0 && st.st_size > 0;
    if (sized && static_cast<std::uintmax_t>(st.st_size) > maxBytes) return std::nullopt;
    std::string text(sized ? static_cast<std::size_t>(st.st_size) + 1
                           : std::min(maxBytes + 1, std::size_t{1} << 16),
                     '\0');
    std::size_t used = 0;
    for (;;) {
        if (used > maxBytes) return std::nullopt;
        if (used == text.size()) text.resize(std::min(text.size() * 2, maxBytes + 1));
        const ssize_t n = ::read(file.fd, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failWithErrno(errno, path);
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    text.resize(used);
    return text;
}

void writeText(const std::filesystem::path& path, std::string_view content) {
    Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (file.fd < 0) failWithErrno(errno, path);
    writeAll(file.fd, content, path);
}

void writeAtomically(const std::filesystem::path& path, std::string_view content) {
    const std::filesystem::path tmp = temporaryBeside(path);
    {
        Fd file{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
        if (file.fd < 0) failWithErrno(errno, tmp);
        try {
            writeAll(file.fd, content, tmp);
            if (::fsync(file.fd) != 0) failWithErrno(errno, tmp);
        } catch (...) {
            ::unlink(tmp.c_str());
            throw;
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        failWithErrno(err, path);
    }
}

void remove(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) failWithErrno(errno, path);
}

}  // namespace orv::tables::files
