#include "orv/tables/table_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/text_encode.hpp"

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

// Read straight into a buffer of the file's size; it grows only if the file does. A stream
// has no size: it is read until it ends or passes the bound.
std::optional<std::string> readAll(int fd, const std::filesystem::path& path,
                                   std::size_t maxBytes) {
    struct stat st {};
    const bool sized = ::fstat(fd, &st) == 0 && st.st_size > 0;
    if (sized && static_cast<std::uintmax_t>(st.st_size) > maxBytes) return std::nullopt;
    std::string text(sized ? static_cast<std::size_t>(st.st_size) + 1
                           : std::min(maxBytes + 1, std::size_t{1} << 16),
                     '\0');
    std::size_t used = 0;
    for (;;) {
        if (used > maxBytes) return std::nullopt;
        if (used == text.size()) text.resize(std::min(text.size() * 2, maxBytes + 1));
        const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failWithErrno(errno, path);
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    text.resize(used);
    return text;
}

// Opening does not wait (a FIFO without a writer would hold the caller for ever) and takes
// no terminal; what was opened is then judged by the descriptor, so nothing swapped in
// between a check by name and the open can slip through. A directory answers as the host's
// open() does (EISDIR); a FIFO, a device or a socket as a name with no file to read
// (ENXIO, what open() itself answers for a socket).
int openRegularFile(const std::filesystem::path& name) {
    const std::filesystem::path path = pysem::fsPath(name);
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) failWithErrno(errno, path);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) failWithErrno(errno, path);
    if (S_ISDIR(st.st_mode)) failWithErrno(EISDIR, path);
    if (!S_ISREG(st.st_mode)) failWithErrno(ENXIO, path);
    // Regular files ignore the flag, but a later reader must not meet EAGAIN from a file
    // system that honours it.
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        failWithErrno(errno, path);
    }
    return std::exchange(file.fd, -1);
}

std::filesystem::path temporaryBeside(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    return path.parent_path() / ("." + path.filename().string() + ".tmp" +
                                 std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

// The file a write through `path` replaces: links are followed to their end, so a table
// kept elsewhere through a link gets the edit and the link stays a link. A name that does
// not exist (the target of a dangling link too) is where the file is made.
std::filesystem::path linkTarget(const std::filesystem::path& path) {
    constexpr int kMaxLinks = 40;  // the kernel's own bound on a chain of links
    std::filesystem::path at = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT) return at;
            failWithErrno(errno, at);
        }
        if (!S_ISLNK(st.st_mode)) return at;
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(at, ec);
        if (ec) failWithErrno(ec.value(), at);
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    failWithErrno(ELOOP, path);
}

// A table shared through a link is often made group-writable: the replacement keeps the
// mode of the file it replaces, so other hosts can still write it.
void keepModeOf(const std::filesystem::path& target, int fd, const std::filesystem::path& tmp) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (::fchmod(fd, st.st_mode & 07777) != 0) failWithErrno(errno, tmp);
}

}  // namespace

std::vector<std::string> listMatching(const std::filesystem::path& folder, std::string_view prefix,
                                      std::string_view suffix) {
    std::vector<std::string> out;
    if (!pysem::fsEncodable(folder)) return out;  // as a missing folder
    const std::filesystem::path dir = pysem::fsPath(folder);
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
    Fd file{openRegularFile(path)};
    return *readAll(file.fd, path, std::numeric_limits<std::size_t>::max() - 1);
}

std::optional<std::string> readTextWithin(const std::filesystem::path& name, std::size_t maxBytes) {
    const std::filesystem::path path = pysem::fsPath(name);
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) failWithErrno(errno, path);
    return readAll(file.fd, path, maxBytes);
}

void writeText(const std::filesystem::path& name, std::string_view content) {
    const std::filesystem::path path = pysem::fsPath(name);
    Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (file.fd < 0) failWithErrno(errno, path);
    writeAll(file.fd, pysem::utf8Encode(content), path);
}

void writeAtomically(const std::filesystem::path& name, std::string_view text) {
    const std::string_view content = pysem::utf8Encode(text);  // nothing is replaced otherwise
    const std::filesystem::path target = linkTarget(pysem::fsPath(name));
    const std::filesystem::path tmp = temporaryBeside(target);
    {
        // A missing folder (a link into a share that is not mounted) is reported by the
        // name the user knows, not by the temporary one.
        Fd file{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
        if (file.fd < 0) failWithErrno(errno, target);
        try {
            keepModeOf(target, file.fd, tmp);
            writeAll(file.fd, content, tmp);
            if (::fsync(file.fd) != 0) failWithErrno(errno, tmp);
        } catch (...) {
            ::unlink(tmp.c_str());
            throw;
        }
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        failWithErrno(err, target);
    }
}

void remove(const std::filesystem::path& name) {
    const std::filesystem::path path = pysem::fsPath(name);
    if (::unlink(path.c_str()) != 0) failWithErrno(errno, path);
}

}  // namespace orv::tables::files
