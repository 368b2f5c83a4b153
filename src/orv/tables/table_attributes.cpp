#include "orv/tables/table_attributes.hpp"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace orv::tables::files::detail {

namespace {

using Names = std::vector<std::string>;

// The names of the file's extended attributes; empty where the file system keeps none, none
// where they cannot be listed.
std::optional<Names> attributeNames(int fd) {
    std::string list;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP) return Names{};
            return std::nullopt;
        }
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) return std::nullopt;  // grown meanwhile: ask again
    }
    Names names;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = list.find('\0', at);
        names.push_back(list.substr(at, end - at));
        at = end == std::string::npos ? list.size() : end + 1;
    }
    return names;
}

std::optional<std::string> attributeValue(int fd, const std::string& name) {
    std::string value;
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return std::nullopt;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE) return std::nullopt;
    }
}

bool holds(const Names& names, const std::string& name) {
    return std::ranges::find(names, name) != names.end();
}

// The replacement ends with exactly the table's attributes: one it was given by its folder
// (a default ACL) and the table lacks goes too. One it already holds with the table's value
// is left alone: a security label the folder gave both may not be set by this user, though
// it is the same.
bool copyAttributes(int from, int to) {
    const auto wanted = attributeNames(from);
    const auto present = attributeNames(to);
    if (!wanted || !present) return false;
    for (const std::string& name : *wanted) {
        const auto value = attributeValue(from, name);
        if (!value) return false;
        if (holds(*present, name) && attributeValue(to, name) == value) continue;
        if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) return false;
    }
    for (const std::string& name : *present) {
        if (!holds(*wanted, name) && ::fremovexattr(to, name.c_str()) != 0) return false;
    }
    return true;
}

// The inode flags a user sets on a file (chattr: no dump, no atime updates, synchronous
// writes, no copy-on-write, ...); the others are the file system's own bookkeeping (extents,
// inline data), which differ between files for no user's reason. Immutable and append-only
// are left out: a table carrying them was refused for writing before.
constexpr unsigned kUserFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                                FS_NOATIME_FL | FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL |
                                FS_NOCOW_FL | FS_DAX_FL;

// The file's user flags; none where the file system keeps no flags, nothing where they
// cannot be read.
std::optional<unsigned> userFlags(int fd) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) return static_cast<unsigned>(flags) & kUserFlags;
    if (errno == ENOTTY || errno == ENOTSUP || errno == EINVAL || errno == ENOSYS) return 0U;
    return std::nullopt;
}

// Set while the replacement is still empty (a file system takes no-copy-on-write only then)
// and still the writer's (only a file's owner may set them).
bool copyFlags(int from, int to) {
    const auto wanted = userFlags(from);
    const auto present = userFlags(to);
    if (!wanted || !present) return false;
    if (*wanted == *present) return true;
    int flags = 0;
    if (::ioctl(to, FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = static_cast<int>((static_cast<unsigned>(flags) & ~kUserFlags) | *wanted);
    return ::ioctl(to, FS_IOC_SETFLAGS, &flags) == 0 && userFlags(to) == wanted;
}

// Mode and attributes go first, while the writer still owns the file; a change of owner
// clears the set-id bits, which are then given again where the new owner's file allows it.
bool copyOwnership(const struct stat& table, int to) {
    if (::fchmod(to, table.st_mode & 07777) != 0) return false;
    struct stat made {};
    if (::fstat(to, &made) != 0) return false;
    if (made.st_uid == table.st_uid && made.st_gid == table.st_gid) return true;
    const uid_t owner = made.st_uid == table.st_uid ? static_cast<uid_t>(-1) : table.st_uid;
    const gid_t group = made.st_gid == table.st_gid ? static_cast<gid_t>(-1) : table.st_gid;
    if (::fchown(to, owner, group) != 0) return false;
    return ::fstat(to, &made) == 0 && ((made.st_mode & 07777) == (table.st_mode & 07777) ||
                                       ::fchmod(to, table.st_mode & 07777) == 0);
}

}  // namespace

bool replaceable(int table) {
    struct stat st {};
    return ::fstat(table, &st) == 0 && st.st_nlink <= 1;
}

bool carryOver(int table, int replacement) {
    struct stat st {};
    if (::fstat(table, &st) != 0) return false;
    if (!copyAttributes(table, replacement) || !copyFlags(table, replacement) ||
        !copyOwnership(st, replacement)) {
        return false;
    }
    // The kernel may drop what it does not let this user keep (a set-group-id bit outside
    // the user's groups) without failing.
    struct stat made {};
    return ::fstat(replacement, &made) == 0 && made.st_uid == st.st_uid &&
           made.st_gid == st.st_gid && (made.st_mode & 07777) == (st.st_mode & 07777);
}

}  // namespace orv::tables::files::detail
