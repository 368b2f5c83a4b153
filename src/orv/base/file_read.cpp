/*
 * Reads a file through a raw descriptor into a string, up to a byte limit, reporting failure as an
 * errno.
 */
#include "orv/base/file_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orv::files {

FileRead readFile(const std::string& path, std::size_t maxBytes) {
    FileRead read;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        read.error = errno;
        return read;
    }
    char chunk[8192];
    while (read.bytes.size() < maxBytes) {
        // With maxBytes 10000, a full first read of 8192 leaves 1808 to request.
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, maxBytes - read.bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) read.error = errno;
        // Bytes read before an error stay in the result.
        if (n <= 0) break;
        read.bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return read;
}

}  // namespace orv::files
