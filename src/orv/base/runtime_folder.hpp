#pragma once

#include <string>

namespace orv {

// The folder for this user's runtime files (the locks its processes share), chosen from the
// user alone, so that every process of the user meets the same one whatever its environment:
// the login session's /run/user/<uid> when it exists, else one made for the library,
// /run/orvcore for root and /tmp/orvcore-<uid> for other users (mode 0700). Not
// $XDG_RUNTIME_DIR: programs set it to folders of their own (a toolkit sets
// /tmp/runtime-<user> where it is unset), and two processes of the user would then lock two
// files. The folder is not checked here: whoever opens a file in it checks the folder it
// opened (openPrivateFolder).
std::string runtimeFolder();

// Opens `path` as a folder (close-on-exec, never through a symbolic link) and checks what was
// opened: a folder of the effective user that no one else may write to, so no one else can
// put or swap a file in it. OSError when it cannot be opened or is not such a folder.
int openPrivateFolder(const std::string& path);

}  // namespace orv
