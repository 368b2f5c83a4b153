#pragma once

// What a table keeps through a save that a rename would lose: the replacement takes the
// table's owner, group, mode, extended attributes (ACLs among them) and inode flags, or the
// table is written in place, as the host's open(path, "w") keeps them all.
namespace orv::tables::files::detail {

// Whether a replacement renamed over the table open as `table` can keep all it has: not
// when other names link to it (they would keep the old content).
bool replaceable(int table);

// Gives the empty replacement open as `replacement` the owner, group, mode, extended
// attributes and inode flags of the table open as `table`; false when any of them cannot be
// given (a user may not give away a file, an attribute or a flag cannot be read or set), and
// the table is then written in place.
bool carryOver(int table, int replacement);

}  // namespace orv::tables::files::detail
