/*
 * Takes a sorted snapshot of the descriptors a started program would inherit, then lists them
 * again and sets close-on-exec on the local sockets the snapshot lacks. Both lists come from the
 * same walk of /proc/self/fd, so the object has to be built before the library call and markNew()
 * run after it.
 */
#include "orv/base/unmarked_descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

namespace orv {

namespace {

// The process's descriptors without close-on-exec, in order; none where /proc cannot say.
std::vector<int> inheritable() {
    std::vector<int> found;
    DIR* listing = ::opendir("/proc/self/fd");
    if (!listing) return found;
    const int own = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == own) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        // A descriptor that another thread closed since it was listed gives -1 here and is
        // dropped.
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) found.push_back(fd);
    }
    ::closedir(listing);
    // markNew() looks numbers up by binary search, and readdir() promises no order.
    std::sort(found.begin(), found.end());
    return found;
}

bool isLocalSocket(int fd) {
    int domain = 0;
    socklen_t size = sizeof domain;
    return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_UNIX;
}

}  // namespace

UnmarkedSince::UnmarkedSince() : before_(inheritable()) {}

void UnmarkedSince::markNew() const {
    for (const int fd : inheritable()) {
        if (std::binary_search(before_.begin(), before_.end(), fd) || !isLocalSocket(fd)) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace orv
