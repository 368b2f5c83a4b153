#include "orv/tables/table_replacement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "orv/tables/table_attributes.hpp"
#include "orv/tables/table_in_place.hpp"

namespace orv::tables::files::detail {

namespace {

namespace fs = std::filesystem;

// Names already taken by leftovers of dead processes that had this process's id.
constexpr int kNameTries = 100;

// The name /proc gives an open file, through which a nameless file gets its first name.
std::string procName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A file with no name in `folder` that /proc can name later; none where the file system
// refuses such a file or /proc is missing or hidden.
Fd namelessFile(int folder) {
    Fd file{::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)};
    if (!file.open()) return file;
    struct stat opened {};
    struct stat named {};
    if (::fstat(file.get(), &opened) != 0 || ::stat(procName(file.get()).c_str(), &named) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        return Fd{-1};
    }
    return file;
}

// The errno of linking the nameless `file` under `name` in `folder`; a taken name is never
// replaced.
int giveName(const Fd& file, int folder, const std::string& name) {
    const std::string self = procName(file.get());
    return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                          : errno;
}

void writeSynced(const Fd& file, std::string_view content, const fs::path& path) {
    writeAll(file.get(), content, path);
    if (::fsync(file.get()) != 0) failWithErrno(errno, path);
}

// The table's owner, group, mode, attributes and flags go over before the content, so a
// replacement that cannot take them costs no write.
void fill(const Fd& file, const Fd& table, std::string_view content, const fs::path& path) {
    if (table.open() && !carryOver(table.get(), file.get())) throw CannotCarryOver{};
    writeSynced(file, content, path);
}

// Locked before it gets a name, so no sweep ever sees it unlocked, and named only for the
// moment before its rename.
Replacement namelessReplacement(Fd file, const TableLocation& at, std::string_view content,
                                const fs::path& path) {
    lockAsWriter(file.get());
    fill(file, at.table, content, path);
    for (int tries = 0; tries < kNameTries; ++tries) {
        TemporaryName name(at.name);
        const int err = giveName(file, at.folder.get(), name.name());
        if (err == 0) return Replacement{std::move(name), std::move(file)};
        if (err != EEXIST) failWithErrno(err, path);
    }
    failWithErrno(EEXIST, path);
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
        if (!lockUnderName(file.get(), folder, name.name())) continue;
        Replacement made{std::move(name), std::move(file)};
        try {
            fill(made.file, at.table, content, path);
        } catch (...) {
            discard(folder, made);
            throw;
        }
        return made;
    }
    failWithErrno(EEXIST, path);
}

}  // namespace

Replacement makeReplacement(const TableLocation& at, std::string_view content,
                            const fs::path& path) {
    if (Fd file = namelessFile(at.folder.get()); file.open()) {
        return namelessReplacement(std::move(file), at, content, path);
    }
    return namedReplacement(at, content, path);
}

// It is taken back from the table's owner first: a folder with the sticky bit lets only a
// file's owner remove it. Whoever could give it away may take it back.
void discard(int folder, const Replacement& made) {
    (void)::fchown(made.file.get(), ::geteuid(), static_cast<gid_t>(-1));
    removeOwn(folder, made.name.name(), made.file.get());
}

void makeUnderOwnName(const TableLocation& at, std::string_view content, const fs::path& path) {
    const int folder = at.folder.get();
    if (const Fd file = namelessFile(folder); file.open()) {
        writeSynced(file, content, path);
        if (const int err = giveName(file, folder, at.name); err != 0) failWithErrno(err, path);
        return;
    }
    const Fd made{::openat(folder, at.name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666)};
    if (!made.open()) failWithErrno(errno, path);
    writeInPlace(made.get(), content, path);
}

}  // namespace orv::tables::files::detail
