#include "orv/tables/table_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/text_encode.hpp"
#include "orv/tables/file_descriptors.hpp"

namespace orv::tables::files {

namespace {

using detail::failWithErrno;
using detail::Fd;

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
    if (!file.open()) failWithErrno(errno, path);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) failWithErrno(errno, path);
    if (S_ISDIR(st.st_mode)) failWithErrno(EISDIR, path);
    if (!S_ISREG(st.st_mode)) failWithErrno(ENXIO, path);
    // Regular files ignore the flag, but a later reader must not meet EAGAIN from a file
    // system that honours it.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        failWithErrno(errno, path);
    }
    return file.release();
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
    return *readAll(file.get(), path, std::numeric_limits<std::size_t>::max() - 1);
}

std::string withUniversalNewlines(std::string text) {
    if (text.find('\r') == std::string::npos) return text;
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            text[out++] = text[i];
            continue;
        }
        text[out++] = '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    text.resize(out);
    return text;
}

std::optional<std::string> readTextWithin(const std::filesystem::path& name, std::size_t maxBytes) {
    const std::filesystem::path path = pysem::fsPath(name);
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!file.open()) failWithErrno(errno, path);
    return readAll(file.get(), path, maxBytes);
}

void writeText(const std::filesystem::path& name, std::string_view text) {
    const std::string_view content = pysem::utf8Encode(text);  // before the file is emptied
    const std::filesystem::path path = pysem::fsPath(name);
    Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (!file.open()) failWithErrno(errno, path);
    detail::writeAll(file.get(), content, path);
}

void remove(const std::filesystem::path& name) {
    const std::filesystem::path path = pysem::fsPath(name);
    if (::unlink(path.c_str()) != 0) failWithErrno(errno, path);
}

}  // namespace orv::tables::files
