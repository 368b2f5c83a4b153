// Saving a table: the new content is made complete beside the table and renamed over it, so
// a failure or a kill never leaves a half-written table. Where a rename cannot stand in for
// the host's open(path, "w") (it would lose what the table has, or the system refuses it
// where a plain write goes through) the table is written in place, as that open writes it.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "orv/pysem/text_encode.hpp"
#include "orv/tables/file_descriptors.hpp"
#include "orv/tables/table_attributes.hpp"
#include "orv/tables/table_files.hpp"
#include "orv/tables/table_in_place.hpp"
#include "orv/tables/table_leftovers.hpp"
#include "orv/tables/table_location.hpp"

namespace orv::tables::files {

namespace {

namespace fs = std::filesystem;
using detail::failWithErrno;
using detail::Fd;
using detail::TableLocation;
using detail::TemporaryName;

// Names already taken by leftovers of dead processes that had this process's id.
constexpr int kNameTries = 100;
// A new table another writer made while this save made its own: the save starts over and
// replaces it as a table. More than a few such races in a row is a fault, not a race.
constexpr int kLocateTries = 3;

// A folder that takes new names but lets none go (append-only): a replacement could neither
// be renamed over the table nor removed, and its name would stay there for good. A folder
// this user cannot open to ask is taken as an ordinary one.
bool keepsEveryName(int folder) {
    const Fd dir{::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)};
    int flags = 0;
    return dir.open() && ::ioctl(dir.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & FS_APPEND_FL) != 0;
}

enum class Route {
    // A complete new file renamed over the table, or onto the free name of a new one.
    replace,
    // The table written through the descriptor the host's open(path, "w") reaches.
    inPlace,
    // A new table made under its own name and written there, as open(path, "w") makes it.
    underOwnName,
};

// The one decision on a save's route, from what the save found.
Route chooseRoute(const TableLocation& at) {
    // The path changed under the save: only the open table is sure to be the file a plain
    // open writes, and nothing is made in a folder that may be another one.
    if (!at.inFolder) return Route::inPlace;
    // No name could go again in such a folder.
    if (keepsEveryName(at.folder.get())) {
        return at.table.open() ? Route::inPlace : Route::underOwnName;
    }
    // Other names of the table would keep the old content.
    if (at.table.open() && !detail::replaceable(at.table.get())) return Route::inPlace;
    return Route::replace;
}

// The replacement's failures on which it gives way to writing the table under its own name:
// each is one a plain write goes through.
bool givesWay(int err, const TableLocation& at) {
    // The temporary name, longer than the table's, is past what the folder allows.
    if (err == ENAMETOOLONG) return true;
    // A new table meets the others under its own name as well.
    if (!at.table.open()) return false;
    switch (err) {
        case EACCES:  // a folder that takes no new file from this user (read-only, shared),
        case EPERM:   // or a sticky one that keeps another user's table from being replaced
        case EROFS:   // a link into a read-only share whose table is writable
        case EBUSY:   // a table that is a mount point (a container's single-file volume)
        case EXDEV:   // a table on another mount than its folder
        case ENOSPC:  // no room for a second copy, while the in-place write reserves only
        case EDQUOT:  // what the new content needs beyond the old
            return true;
        default:
            return false;
    }
}

// Thrown where the replacement cannot be given what the table has: the table is then written
// in place.
struct CannotCarryOver {};

// The table's owner, group, mode, attributes and flags go over before the content, so a
// replacement that cannot take them costs no write.
void fillReplacement(const Fd& file, const Fd& table, std::string_view content,
                     const fs::path& path) {
    if (table.open() && !detail::carryOver(table.get(), file.get())) throw CannotCarryOver{};
    detail::writeAll(file.get(), content, path);
    if (::fsync(file.get()) != 0) failWithErrno(errno, path);
}

// The complete new content under a temporary name beside the table, still locked by its
// writer.
struct Replacement {
    TemporaryName name;
    Fd file;
};

// Removes a replacement that will not be renamed. It is taken back from the table's owner
// first: a folder with the sticky bit lets only a file's owner remove it. Whoever could give
// it away may take it back.
void discard(int folder, const Replacement& made) {
    (void)::fchown(made.file.get(), ::geteuid(), static_cast<gid_t>(-1));
    detail::removeOwn(folder, made.name.name(), made.file.get());
}

// Written while it has no name (O_TMPFILE), so a kill leaves nothing; it is named only for
// the moment before its rename, and locked before that, so no sweep ever sees it unlocked.
// None where the file system or a missing /proc refuses: the named route then answers for
// the folder.
std::optional<Replacement> namelessReplacement(const TableLocation& at, std::string_view content,
                                               const fs::path& path) {
    const int folder = at.folder.get();
    Fd file{::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)};
    if (!file.open()) return std::nullopt;
    detail::lockAsWriter(file.get());
    fillReplacement(file, at.table, content, path);
    const std::string self = "/proc/self/fd/" + std::to_string(file.get());
    for (int tries = 0; tries < kNameTries; ++tries) {
        TemporaryName name(at.name);
        if (::linkat(AT_FDCWD, self.c_str(), folder, name.name().c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return Replacement{std::move(name), std::move(file)};
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

// A file made under its name is unlocked for a moment: a sweep may take it for a dead
// writer's then, and the writer starts over under a new name.
Replacement namedReplacement(const TableLocation& at, std::string_view content,
                             const fs::path& path) {
    const int folder = at.folder.get();
    for (int tries = 0; tries < kNameTries; ++tries) {
        TemporaryName name(at.name);
        Fd file{
            ::openat(folder, name.name().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
        if (!file.open() && errno == EEXIST) continue;
        if (!file.open()) failWithErrno(errno, path);
        if (!detail::lockUnderName(file.get(), folder, name.name())) continue;
        Replacement made{std::move(name), std::move(file)};
        try {
            fillReplacement(made.file, at.table, content, path);
        } catch (...) {
            discard(folder, made);
            throw;
        }
        return made;
    }
    failWithErrno(EEXIST, path);
}

Replacement makeReplacement(const TableLocation& at, std::string_view content,
                            const fs::path& path) {
    if (auto made = namelessReplacement(at, content, path)) return std::move(*made);
    return namedReplacement(at, content, path);
}

// The errno of renaming the replacement to the table's name: over the table, or onto a new
// table's name only while it is still free (a table another writer made meanwhile is not
// replaced unseen; the save starts over).
int renameOntoTable(const TableLocation& at, const Replacement& made) {
    const int folder = at.folder.get();
    const char* from = made.name.name().c_str();
    if (at.table.open()) return ::renameat(folder, from, folder, at.name.c_str()) == 0 ? 0 : errno;
    if (::renameat2(folder, from, folder, at.name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // A file system that cannot keep the name free (some network ones) takes a plain rename.
    return ::renameat(folder, from, folder, at.name.c_str()) == 0 ? 0 : errno;
}

enum class Replaced { done, gaveWay, nameTaken };

// The replacement renamed over the table, which the folder must still hold: a table moved
// meanwhile is written in place instead. A rename that lost its source names the temporary
// file, not the table.
Replaced putUnderTableName(const TableLocation& at, const Replacement& made, const fs::path& path) {
    const int folder = at.folder.get();
    if (at.table.open() && !detail::stillHoldsTable(at)) {
        discard(folder, made);
        return Replaced::gaveWay;
    }
    const int err = renameOntoTable(at, made);
    if (err == 0) return Replaced::done;
    discard(folder, made);
    if (!at.table.open() && err == EEXIST) return Replaced::nameTaken;
    if (givesWay(err, at)) return Replaced::gaveWay;
    failWithErrno(err, err == ENOENT ? at.end.parent_path() / made.name.name() : path);
}

Replaced replace(const TableLocation& at, std::string_view content, const fs::path& path) {
    std::optional<Replacement> made;
    try {
        made.emplace(makeReplacement(at, content, path));
    } catch (const CannotCarryOver&) {
        return Replaced::gaveWay;
    } catch (const OSError& e) {
        if (givesWay(e.errnoValue(), at)) return Replaced::gaveWay;
        throw;
    }
    return putUnderTableName(at, *made, path);
}

// The table written where it lies, or made under its own name (O_EXCL: never through
// anything put there meanwhile), as open(path, "w") makes it.
void writeUnderOwnName(const TableLocation& at, std::string_view content, const fs::path& path) {
    if (at.table.open()) {
        detail::writeInPlace(at.table.get(), content, path);
        return;
    }
    const Fd made{::openat(at.folder.get(), at.name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666)};
    if (!made.open()) failWithErrno(errno, path);
    detail::writeInPlace(made.get(), content, path);
}

}  // namespace

void writeAtomically(const fs::path& name, std::string_view text) {
    const std::string_view content = pysem::utf8Encode(text);  // nothing is replaced otherwise
    const fs::path path = pysem::fsPath(name);
    for (int tries = 0; tries < kLocateTries; ++tries) {
        const TableLocation at = detail::locateTable(path);
        // First, so that names left by a dead process with this process's id are free again;
        // before an in-place write too, so every save clears what killed saves left.
        if (at.inFolder) detail::clearLeftovers(at.folder.get(), at.name);
        const Route route = chooseRoute(at);
        if (route == Route::replace) {
            const Replaced replaced = replace(at, content, path);
            if (replaced == Replaced::done) return;
            if (replaced == Replaced::nameTaken) continue;
        }
        writeUnderOwnName(at, content, path);
        return;
    }
    failWithErrno(EEXIST, path);
}

}  // namespace orv::tables::files
