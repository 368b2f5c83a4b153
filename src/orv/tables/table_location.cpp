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

bool isLink(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Looked at first without opening it for writing: opening a device may act on it. Opened with
// O_CREAT as the host's open(path, "w") is, so the kernel's guards on such opens apply alike:
// fs.protected_regular refuses to write another user's file in a shared sticky folder (a name
// planted there to catch root's data). For a dangling link the kernel makes the file at its
// end here, as that open does, only where its rules let it follow the link; the new empty
// file is then replaced as any table. Walking the link by name instead would follow one the
// kernel refuses, swapped in after it looked. None where the name itself is missing: the
// save makes the table beside it.
Fd openForWriting(const fs::path& path) {
    const Fd found{::open(path.c_str(), O_PATH | O_CLOEXEC)};
    if (found.open()) {
        failUnlessRegular(found.get(), path);
    } else if (errno != ENOENT) {
        failWithErrno(errno, path);
    } else if (!isLink(path)) {
        return Fd{-1};
    }
    Fd table{::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666)};
    if (!table.open()) failWithErrno(errno, path);
    failUnlessRegular(table.get(), path);
    return table;
}

// Where the links from `path` to the table the kernel opened end now, walked as the kernel
// walks them (at most 40). Only a guess at the table's folder: the folder it names is checked
// to hold that very table before anything is made there.
fs::path linkEnd(const fs::path& path) {
    constexpr int kMaxLinks = 40;  // the kernel's own bound on a chain of links
    fs::path at = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) failWithErrno(errno, path);
        if (!S_ISLNK(st.st_mode)) return at;
        std::error_code ec;
        const fs::path next = fs::read_symlink(at, ec);
        if (ec) failWithErrno(ec.value(), path);
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    failWithErrno(ELOOP, path);
}

// A name that is no entry of its folder ("table/", "."), where open(path, "w") answers EISDIR.
bool entryName(const fs::path& name) {
    const fs::path last = name.filename();
    return !last.empty() && last != "." && last != "..";
}

// A new table is made in the folder its name lies in, as the kernel resolves that folder.
TableLocation newTable(const fs::path& path) {
    if (!entryName(path)) failWithErrno(EISDIR, path);
    Fd folder{::open(folderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    // A missing folder (a share not mounted) fails by the name the user knows.
    if (!folder.open()) failWithErrno(errno, path);
    return TableLocation{Fd{-1}, std::move(folder), path.filename().string(), path, true};
}

}  // namespace

TableLocation locateTable(const fs::path& path) {
    Fd table = openForWriting(path);
    if (!table.open()) return newTable(path);
    fs::path end;
    try {
        end = linkEnd(path);
    } catch (const OSError&) {
        return TableLocation{std::move(table), Fd{-1}, {}, {}, false};
    }
    Fd folder{entryName(end) ? ::open(folderOf(end).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                             : -1};
    std::string name = end.filename().string();
    TableLocation at{std::move(table), std::move(folder), std::move(name), std::move(end), false};
    at.inFolder = at.folder.open() && namesFile(at.folder.get(), at.name, at.table.get());
    return at;
}

bool stillNamed(const TableLocation& at) {
    if (at.inFolder) return namesFile(at.folder.get(), at.name, at.table.get());
    struct stat st {};
    return ::fstat(at.table.get(), &st) == 0 && st.st_nlink > 0;
}

}  // namespace orv::tables::files::detail
