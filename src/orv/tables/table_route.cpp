#include "orv/tables/table_route.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>

#include <cerrno>

#include "orv/tables/file_descriptors.hpp"
#include "orv/tables/table_attributes.hpp"
#include "orv/tables/table_leftovers.hpp"

namespace orv::tables::files::detail {

namespace {

// A folder that takes new names but lets none go (append-only): a replacement could neither
// be renamed over the table nor removed, and its name would stay there for good. A folder
// this user cannot open to ask is taken as an ordinary one.
bool keepsEveryName(int folder) {
    const Fd dir{::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)};
    int flags = 0;
    return dir.open() && ::ioctl(dir.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & FS_APPEND_FL) != 0;
}

// Asked before anything is written, so the content is never written twice. A file system
// that does not say is taken to have room; its refusal then still gives way below.
bool temporaryNameFits(const TableLocation& at) {
    struct statfs fs {};
    return ::fstatfs(at.folder.get(), &fs) != 0 || fs.f_namelen <= 0 ||
           longestTemporaryName(at.name) <= static_cast<std::size_t>(fs.f_namelen);
}

// The replacement's refusals a plain write goes through: the save then writes the table as
// that write does.
bool givesWay(int err, bool exists) {
    // A temporary name past the folder's limit, where the folder's own figure misled.
    if (err == ENAMETOOLONG) return true;
    // A new table meets the others under its own name as well.
    if (!exists) return false;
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

// Where the table is written as the host's plain open(path, "w") writes it.
Route asPlainWrite(const TableLocation& at) {
    return at.table.open() ? Route::inPlace : Route::underOwnName;
}

Route routeOfFound(const TableLocation& at) {
    // The name lost the table to another save between the open and now: writing it would
    // write a file nobody reads again.
    if (at.table.open() && !stillNamed(at)) return Route::startOver;
    // The path changed under the save: only the open table is sure to be the file a plain
    // open writes, and nothing is made in a folder that may be another one.
    if (!at.inFolder) return Route::inPlace;
    // No name could go again in such a folder.
    if (keepsEveryName(at.folder.get())) return asPlainWrite(at);
    // Other names of the table would keep the old content.
    if (at.table.open() && !replaceable(at.table.get())) return Route::inPlace;
    // A name near the longest the folder allows leaves no room for a temporary name.
    if (!temporaryNameFits(at)) return asPlainWrite(at);
    return Route::replace;
}

}  // namespace

// The last rename wins, as with the host's os.replace: a save never writes into a file its
// name no longer holds, and a race it lost is never its failure.
Route routeFor(const TableLocation& at, const Met& met) {
    switch (met.what) {
        case Met::located:
            return routeOfFound(at);
        case Met::refused:
            return givesWay(met.err, at.table.open()) ? asPlainWrite(at) : Route::fail;
        case Met::cannotCarryOver:
            // The plain write keeps all the table has.
            return Route::inPlace;
        case Met::nameTaken:
            // Another writer's new table is met as any table, never replaced unseen (a link
            // put there by another user is then followed, or refused, by the kernel).
        case Met::tableGone:
            // Another save renamed its file over the table. Its name now holds that save's
            // table, which this save replaces in turn.
            return Route::startOver;
        case Met::done:
            break;
    }
    return Route::done;
}

}  // namespace orv::tables::files::detail
