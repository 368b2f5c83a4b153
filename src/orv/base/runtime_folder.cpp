/*
 * Picks the user's runtime folder, and opens a folder by checking the descriptor it got rather
 * than the path.
 */
#include "orv/base/runtime_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "orv/pysem/errors.hpp"

namespace orv {

namespace {

// Mode 0755 passes; 0775 fails on the group's write bit. After lstat() a symbolic link fails
// S_ISDIR.
bool isOwnFolder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string runtimeFolder() {
    const std::string uid = std::to_string(::geteuid());
    const std::string session = "/run/user/" + uid;
    struct stat st {};
    if (::lstat(session.c_str(), &st) == 0 && isOwnFolder(st)) return session;
    const std::string own = ::geteuid() == 0 ? "/run/orvcore" : "/tmp/orvcore-" + uid;
    // An existing one is checked where it is opened; a failure to make it shows there too.
    (void)::mkdir(own.c_str(), 0700);
    return own;
}

int openPrivateFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw OSError(errno, path);
    struct stat st {};
    // fstat() describes the folder already open, so a path swapped meanwhile changes nothing. The
    // error is kept in err because close() may overwrite errno.
    const int err = ::fstat(fd, &st) != 0 ? errno : isOwnFolder(st) ? 0 : EPERM;
    if (err == 0) return fd;
    ::close(fd);
    throw OSError(err, path);
}

}  // namespace orv
