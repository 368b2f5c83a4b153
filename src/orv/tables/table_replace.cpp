// Saving a table: the new content is made complete beside the table and renamed over it, so
// a failure or a kill never leaves a half-written table. A table the replacement cannot
// stand in for (its owner, attributes or other links would be lost) is written in place.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "orv/pysem/text_encode.hpp"
#include "orv/tables/file_descriptors.hpp"
#include "orv/tables/table_attributes.hpp"
#include "orv/tables/table_files.hpp"
#include "orv/tables/table_in_place.hpp"
#include "orv/tables/table_leftovers.hpp"

namespace orv::tables::files {

namespace {

namespace fs = std::filesystem;
using detail::failWithErrno;
using detail::Fd;
using detail::folderOf;
using detail::TemporaryName;

// Names already taken by leftovers of dead processes that had this process's id.
constexpr int kNameTries = 100;

// The file a write through `path` replaces: links are followed to their end, so a table
// kept elsewhere through a link gets the edit and the link stays a link. A name that does
// not exist (the target of a dangling link too) is where the file is made.
fs::path linkTarget(const fs::path& path) {
    constexpr int kMaxLinks = 40;  // the kernel's own bound on a chain of links
    fs::path at = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT) return at;
            failWithErrno(errno, at);
        }
        if (!S_ISLNK(st.st_mode)) return at;
        std::error_code ec;
        const fs::path next = fs::read_symlink(at, ec);
        if (ec) failWithErrno(ec.value(), at);
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    failWithErrno(ELOOP, path);
}

// The table as the host's open(path, "w") meets it, without truncating it: a table the user
// may not write fails the save here with that open's error, before anything is made beside
// it (a rename would replace it regardless of its mode). None where there is no file yet,
// or a folder, on which the rename fails as that open does. A FIFO, a device or a socket
// under the name or at the end of its links fails with ENXIO, as the readers refuse it: a
// rename would put the table in its place for everyone using it (a link to /dev/null would
// replace the system's /dev/null).
Fd openTableForWriting(const fs::path& target, const fs::path& path) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return Fd{-1};
    if (!S_ISREG(st.st_mode)) failWithErrno(ENXIO, path);
    Fd table{::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (!table.open()) failWithErrno(errno, path);
    return table;
}

// Thrown where the replacement cannot be given what the table has: the table is then written
// in place.
struct CannotCarryOver {};

// The table's owner, group, mode and attributes go over before the content, so a
// replacement that cannot take them costs no write.
void fillReplacement(const Fd& file, const Fd& table, std::string_view content,
                     const fs::path& target) {
    if (table.open() && !detail::carryOver(table.get(), file.get())) throw CannotCarryOver{};
    detail::writeAll(file.get(), content, target);
    if (::fsync(file.get()) != 0) failWithErrno(errno, target);
}

// Removes a replacement that will not be renamed. It is taken back from the table's owner
// first: a folder with the sticky bit lets only a file's owner remove it. Whoever could give
// it away may take it back.
void discard(const fs::path& name, int fd) {
    (void)::fchown(fd, ::geteuid(), static_cast<gid_t>(-1));
    detail::removeOwn(name, fd);
}

// The complete new content under a temporary name beside the table, still locked by its
// writer.
struct Replacement {
    TemporaryName name;
    Fd file;
};

// Written while it has no name (O_TMPFILE), so a kill leaves nothing; it is named only for
// the moment before its rename, and locked before that, so no sweep ever sees it unlocked.
// None where the file system or a missing /proc refuses: the named route then answers for
// the folder.
std::optional<Replacement> namelessReplacement(const fs::path& target, const Fd& table,
                                               std::string_view content) {
    Fd file{::open(folderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)};
    if (!file.open()) return std::nullopt;
    detail::lockAsWriter(file.get());
    fillReplacement(file, table, content, target);
    const std::string self = "/proc/self/fd/" + std::to_string(file.get());
    for (int tries = 0; tries < kNameTries; ++tries) {
        TemporaryName name(target);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.path().c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            return Replacement{std::move(name), std::move(file)};
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

// A file made under its name is unlocked for a moment: a sweep may take it for a dead
// writer's then, and the writer starts over under a new name. A missing folder (a link into
// a share that is not mounted) is reported by the name the user knows, not by the temporary
// one.
Replacement namedReplacement(const fs::path& target, const Fd& table, std::string_view content) {
    for (int tries = 0; tries < kNameTries; ++tries) {
        TemporaryName name(target);
        Fd file{::open(name.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
        if (!file.open() && errno == EEXIST) continue;
        if (!file.open()) failWithErrno(errno, target);
        if (!detail::lockUnderName(file.get(), name.path())) continue;
        try {
            fillReplacement(file, table, content, target);
        } catch (...) {
            discard(name.path(), file.get());
            throw;
        }
        return Replacement{std::move(name), std::move(file)};
    }
    failWithErrno(EEXIST, target);
}

Replacement makeReplacement(const fs::path& target, const Fd& table, std::string_view content) {
    if (auto made = namelessReplacement(target, table, content)) return std::move(*made);
    return namedReplacement(target, table, content);
}

// A folder that takes no new file from this user (read-only, shared) while the table in it
// may be written.
bool folderRefuses(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// A rename answering ENOENT lost its source (the table's folder is the replacement's): the
// replacement is the file that failed, not the table.
[[noreturn]] void failRename(int err, const Replacement& made, const fs::path& target) {
    failWithErrno(err, err == ENOENT ? made.name.path() : target);
}

// A folder that takes new names but lets none go (append-only): a replacement could neither
// be renamed over the table nor removed, and its name would stay there for good. A folder
// this user cannot open to ask is taken as an ordinary one.
bool keepsEveryName(const fs::path& folder) {
    const Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)};
    int flags = 0;
    return dir.open() && ::ioctl(dir.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & FS_APPEND_FL) != 0;
}

// The table written where it is, or made under its own name, as open(path, "w") makes it.
void writeUnderOwnName(const Fd& table, const fs::path& target, std::string_view content,
                       const fs::path& path) {
    if (table.open()) {
        detail::writeInPlace(table.get(), content, path);
        return;
    }
    const Fd made{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    if (!made.open()) failWithErrno(errno, path);
    detail::writeInPlace(made.get(), content, path);
}

}  // namespace

void writeAtomically(const fs::path& name, std::string_view text) {
    const std::string_view content = pysem::utf8Encode(text);  // nothing is replaced otherwise
    const fs::path path = pysem::fsPath(name);
    const fs::path target = linkTarget(path);
    const Fd table = openTableForWriting(target, path);
    // First, so that names left by a dead process with this process's id are free again;
    // before an in-place write too, so every save clears what killed saves left.
    detail::clearLeftovers(target);
    if (keepsEveryName(folderOf(target))) {
        writeUnderOwnName(table, target, content, path);
        return;
    }
    if (table.open() && !detail::replaceable(table.get())) {
        detail::writeInPlace(table.get(), content, path);
        return;
    }
    std::optional<Replacement> made;
    try {
        made.emplace(makeReplacement(target, table, content));
    } catch (const CannotCarryOver&) {
        detail::writeInPlace(table.get(), content, path);
        return;
    } catch (const OSError& e) {
        if (!table.open() || !folderRefuses(e.errnoValue())) throw;
        detail::writeInPlace(table.get(), content, path);
        return;
    }
    if (::rename(made->name.path().c_str(), target.c_str()) != 0) {
        const int err = errno;
        discard(made->name.path(), made->file.get());
        // A shared folder with the sticky bit keeps another user's table from being
        // replaced, though that user let us write it.
        if (!table.open() || !folderRefuses(err)) failRename(err, *made, target);
        detail::writeInPlace(table.get(), content, path);
    }
}

}  // namespace orv::tables::files
