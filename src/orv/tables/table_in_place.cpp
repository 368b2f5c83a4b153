#include "orv/tables/table_in_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "orv/tables/file_descriptors.hpp"

namespace orv::tables::files::detail {

namespace {

// Writes `bytes` at `offset`; the errno of a failure, which leaves `written` bytes in place.
int writeAt(int fd, std::string_view bytes, off_t offset, std::size_t& written) {
    written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + written, bytes.size() - written,
                                   offset + static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

[[noreturn]] void failCutTo(int fd, off_t size, int err, const std::filesystem::path& path) {
    // Best effort: the failure reported is the write's, whatever the cut answers.
    (void)::ftruncate(fd, size);
    failWithErrno(err, path);
}

bool reservesNothing(int err) { return err == EOPNOTSUPP || err == ENOSYS; }

// Reserves the blocks of the whole new content before any old byte changes (and the holes
// of a sparse table with them), keeping the size so no reader meets zeros. A file system
// that reserves nothing (NFS before 4.2, say) gets the part past the old end written first
// instead: growing is what needs new space, and overwriting the old bytes then needs none
// where blocks are overwritten where they lie. Answers how much of the content is already
// in place.
std::size_t reserveSpace(int fd, std::string_view content, off_t oldSize,
                         const std::filesystem::path& path) {
    const auto newSize = static_cast<off_t>(content.size());
    if (newSize == 0) return 0;
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, newSize) == 0) return 0;
    const int err = errno;
    // Whatever was reserved past the old end before the refusal is given back.
    if (!reservesNothing(err)) failCutTo(fd, oldSize, err, path);
    if (newSize <= oldSize) return 0;
    std::size_t written = 0;
    const int failed =
        writeAt(fd, content.substr(static_cast<std::size_t>(oldSize)), oldSize, written);
    if (failed != 0) failCutTo(fd, oldSize, failed, path);
    return content.size() - static_cast<std::size_t>(oldSize);
}

}  // namespace

void writeInPlace(int fd, std::string_view content, const std::filesystem::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) failWithErrno(errno, path);
    const std::size_t tail = reserveSpace(fd, content, st.st_size, path);
    const std::string_view head = content.substr(0, content.size() - tail);
    std::size_t written = 0;
    if (const int err = writeAt(fd, head, 0, written); err != 0) {
        // Nothing of the old beginning changed yet: the old table stays whole.
        failCutTo(fd, written == 0 ? st.st_size : static_cast<off_t>(written), err, path);
    }
    if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0) failWithErrno(errno, path);
    if (::fsync(fd) != 0) failWithErrno(errno, path);
}

}  // namespace orv::tables::files::detail
