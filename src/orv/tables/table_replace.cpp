// Saving a table: the new content is made complete beside the table and renamed over it, so
// a failure or a kill never leaves a half-written table, and a reader's open file never
// changes. Where a rename cannot stand in for the host's open(path, "w") (it would lose what
// the table has, or the system refuses it where a plain write goes through) the table is
// written in place, as that open writes it. Which of these a save takes is decided by
// `routeFor` alone; the steps here only report what they met.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "orv/pysem/text_encode.hpp"
#include "orv/tables/file_descriptors.hpp"
#include "orv/tables/table_files.hpp"
#include "orv/tables/table_in_place.hpp"
#include "orv/tables/table_leftovers.hpp"
#include "orv/tables/table_location.hpp"
#include "orv/tables/table_replacement.hpp"
#include "orv/tables/table_route.hpp"

namespace orv::tables::files {

namespace {

namespace fs = std::filesystem;
using detail::CannotCarryOver;
using detail::failWithErrno;
using detail::Met;
using detail::Replacement;
using detail::Route;
using detail::TableLocation;

// Each start over follows another writer's completed step (a rename over the table, a new
// table made) that came after this save began: the name holds a later save's table. A writer
// replacing the table back to back overtakes most in-place writes of a group member, so the
// bound only keeps a save from chasing such a peer for ever; a save it ends was overtaken by
// later ones, as an os.replace is by the ones after it, and is no failure.
constexpr int kLocateTries = 100;

// The errno of renaming the replacement to the table's name: over whatever the name holds
// now for a table that exists, onto a new table's name only while it is still free.
int renameOntoTable(const TableLocation& at, const Replacement& made) {
    const int folder = at.folder.get();
    const char* from = made.name.name().c_str();
    if (at.table.open()) return ::renameat(folder, from, folder, at.name.c_str()) == 0 ? 0 : errno;
    if (::renameat2(folder, from, folder, at.name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    // A file system that cannot keep the name free (some network ones) takes a plain rename.
    return ::renameat(folder, from, folder, at.name.c_str()) == 0 ? 0 : errno;
}

Met putUnderTableName(const TableLocation& at, const Replacement& made, const fs::path& path) {
    const int err = renameOntoTable(at, made);
    if (err == 0) return Met{Met::done};
    detail::discard(at.folder.get(), made);
    if (!at.table.open() && err == EEXIST) return Met{Met::nameTaken};
    // A rename that lost its source names the temporary file, not the table.
    return Met{Met::refused, err, err == ENOENT ? at.end.parent_path() / made.name.name() : path};
}

Met tryReplace(const TableLocation& at, std::string_view content, const fs::path& path) {
    std::optional<Replacement> made;
    try {
        made.emplace(detail::makeReplacement(at, content, path));
    } catch (const CannotCarryOver&) {
        return Met{Met::cannotCarryOver};
    } catch (const OSError& e) {
        return Met::refusedBy(e);
    }
    return putUnderTableName(at, *made, path);
}

// Asked again once written: a table renamed over meanwhile took the content with it, out of
// every reader's sight. A failure here is the plain write's own: it has no way round either.
Met tryInPlace(const TableLocation& at, std::string_view content, const fs::path& path) {
    if (!detail::stillNamed(at)) return Met{Met::tableGone};
    detail::writeInPlace(at.table.get(), content, path);
    return Met{detail::stillNamed(at) ? Met::done : Met::tableGone};
}

Met tryUnderOwnName(const TableLocation& at, std::string_view content, const fs::path& path) {
    try {
        detail::makeUnderOwnName(at, content, path);
    } catch (const OSError& e) {
        if (e.errnoValue() == EEXIST) return Met{Met::nameTaken};
        throw;
    }
    return Met{Met::done};
}

// Whether the table found as `at` was saved; false where the save must find it again.
bool saveAt(const TableLocation& at, std::string_view content, const fs::path& path) {
    Met met{Met::located};
    for (;;) {
        switch (detail::routeFor(at, met)) {
            case Route::done:
                return true;
            case Route::startOver:
                return false;
            case Route::fail:
                failWithErrno(met.err, met.where);
            case Route::replace:
                met = tryReplace(at, content, path);
                break;
            case Route::inPlace:
                met = tryInPlace(at, content, path);
                break;
            case Route::underOwnName:
                met = tryUnderOwnName(at, content, path);
                break;
        }
    }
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
        if (saveAt(at, content, path)) return;
    }
}

}  // namespace orv::tables::files
