#pragma once

#include <filesystem>

#include "orv/pysem/errors.hpp"
#include "orv/tables/table_location.hpp"

// The route of a table's save, decided in one place (`routeFor`) from what the save has met so
// far. The save's steps only report what they met; none of them picks the next step.
namespace orv::tables::files::detail {

enum class Route {
    // A complete new file renamed over whatever the table's name holds by then, or onto the
    // free name of a new table.
    replace,
    // The table written through the descriptor the host's open(path, "w") reaches.
    inPlace,
    // A new table made complete under its own name, as open(path, "w") makes it.
    underOwnName,
    // The table found again from its path, as if the save began now.
    startOver,
    // The save fails with the refusal it met.
    fail,
    done,
};

// What a save has met: the table just found, or how a step ended.
struct Met {
    enum What {
        // The table found, nothing tried yet.
        located,
        // The system refused a step of the replacement with `err` (about `where`).
        refused,
        // The replacement cannot be given what the table has (owner, group, mode, attributes,
        // inode flags).
        cannotCarryOver,
        // A new table's name was taken by another writer meanwhile.
        nameTaken,
        // The name no longer holds the table, before or after it was written in place:
        // another save renamed its file over it.
        tableGone,
        done,
    };
    What what;
    int err = 0;
    std::filesystem::path where = {};

    static Met refusedBy(const OSError& e) { return Met{refused, e.errnoValue(), e.filename()}; }
};

// The save's next step after meeting `met` on the table found as `at`.
Route routeFor(const TableLocation& at, const Met& met);

}  // namespace orv::tables::files::detail
