#include "orv/tables/table_location.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "orv/pysem/errors.hpp"

namespace orv::tables::files::detail {

namespace {

namespace fs = std::filesystem;

void failUnlessRegular(int fd, const fs::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) failWithErrno(errno, path);
    if (S_ISDIR(st.st_mode)) failWithErrno(EISDIR, path);
    if (!S_ISREG(st.st_mode)) failWithErrno(ENXIO, path);
}

// Looked at first without opening it for writing: opening a device may act on it. None where
// there is no table yet (a dangling link too, once the kernel agreed to follow it). Opened
// with O_CREAT as the host's open(path, "w") is, so the kernel's guards on such opens apply
// alike: fs.protected_regular refuses to write another user's file in a shared sticky folder
// (a name planted there to catch root's data). A table removed in between is then made empty
// by it, as by that open, and replaced as an existing one.
Fd openForWriting(const fs::path& path) {
    const Fd found{::open(path.c_str(), O_PATH | O_CLOEXEC)};
    if (!found.open()) {
        if (errno == ENOENT) return Fd{-1};
        failWithErrno(errno, path);
    }
    failUnlessRegular(found.get(), path);
    Fd table{::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666)};
    if (!table.open()) failWithErrno(errno, path);
    failUnlessRegular(table.get(), path);
    return table;
}

// Where the links from `path` end now, walked as the kernel walks them (at most 40). Only a
// guess at the table's folder: the folder it names is checked against the table the kernel
// opened before anything is made there.
fs::path linkEnd(const fs::path& path) {
    constexpr int kMaxLinks = 40;  // the kernel's own bound on a chain of links
    fs::path at = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT) return at;
            failWithErrno(errno, path);
        }
        if (!S_ISLNK(st.st_mode)) return at;
        std::error_code ec;
        const fs::path next = fs::read_symlink(at, ec);
        if (ec) failWithErrno(ec.value(), path);
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    failWithErrno(ELOOP, path);
}

// A name that is no entry of its folder ("table/", "."): open(path, "w") answers EISDIR.
std::string entryName(const fs::path& end, const fs::path& path) {
    std::string name = end.filename().string();
    if (name.empty() || name == "." || name == "..") failWithErrno(EISDIR, path);
    return name;
}

}  // namespace

TableLocation locateTable(const fs::path& path) {
    Fd table = openForWriting(path);
    fs::path end;
    try {
        end = linkEnd(path);
    } catch (const OSError&) {
        if (!table.open()) throw;
        return TableLocation{std::move(table), Fd{-1}, {}, {}, false};
    }
    std::string name = entryName(end, path);
    Fd folder{::open(folderOf(end).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    // A missing folder (a link into a share not mounted) fails by the name the user knows.
    if (!folder.open() && !table.open()) failWithErrno(errno, path);
    TableLocation at{std::move(table), std::move(folder), std::move(name), std::move(end), false};
    at.inFolder = at.folder.open() && (!at.table.open() || stillHoldsTable(at));
    return at;
}

bool stillHoldsTable(const TableLocation& at) {
    return namesFile(at.folder.get(), at.name, at.table.get());
}

}  // namespace orv::tables::files::detail
