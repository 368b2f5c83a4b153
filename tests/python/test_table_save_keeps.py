"""A save keeps what the host's plain open(path, "w") keeps: the table's owner, group, mode,
ACLs and other extended attributes, and its other names. Where the new file cannot be given
them, the table is written in place instead of replaced."""

import os
import struct
from dataclasses import dataclass, field

import pytest

from file_modes import as_user
from table_writers import OK, WRITERS

pytestmark = pytest.mark.usefixtures("no_db")

# ACL entry tags and the id of an entry that names nobody, as the kernel stores them.
USER_OBJ, USER, GROUP_OBJ, MASK, OTHER = 0x01, 0x02, 0x04, 0x10, 0x20
NOBODY_ID = 0xFFFFFFFF
GROUP = 5000  # a lab's shared group
OWNER, MEMBER, OUTSIDER_GROUP = 4242, 4243, 6000


def acl(*entries):
    """An ACL as system.posix_acl_* holds it: (tag, permissions[, id]) entries."""
    packed = (struct.pack("<HHI", tag, perm, ids[0] if ids else NOBODY_ID)
              for tag, perm, *ids in entries)
    return struct.pack("<I", 2) + b"".join(packed)


NAMED_USER_ACL = acl((USER_OBJ, 6), (USER, 6, 4244), (GROUP_OBJ, 4), (MASK, 6), (OTHER, 0))
FOLDER_DEFAULT_ACL = acl((USER_OBJ, 7), (USER, 7, 4244), (GROUP_OBJ, 5), (MASK, 7),
                         (OTHER, 5))


@dataclass
class Case:
    folder: tuple  # owner, group, mode
    table: tuple  # owner, group, mode
    # each save in turn: who saves ((uid, groups), or None for root), and whether the save
    # may replace the file (else it writes it in place)
    saves: list
    attributes: dict = field(default_factory=dict)
    folder_attributes: dict = field(default_factory=dict)
    second_name: bool = False


CASES = {
    "root saves another user's table with an ACL and a user attribute": Case(
        (0, 0, 0o755), (65534, 65534, 0o640), [(None, True)],
        {"user.lab.note": b"calibrated 2026-12", "system.posix_acl_access": NAMED_USER_ACL}),
    "a member saves the owner's table in a group-shared folder, then the owner": Case(
        (0, GROUP, 0o775), (OWNER, GROUP, 0o664),
        [((MEMBER, [GROUP]), False), ((OWNER, [GROUP]), True)]),
    "the owner saves a table whose group is one of theirs": Case(
        (0, GROUP, 0o775), (OWNER, GROUP, 0o664), [((OWNER, [GROUP]), True)]),
    "the owner saves a table whose group is not theirs": Case(
        (OWNER, OWNER, 0o755), (OWNER, OUTSIDER_GROUP, 0o644), [((OWNER, []), False)]),
    "a table with a second name": Case(
        (0, 0, 0o755), (0, 0, 0o644), [(None, False)], second_name=True),
    "a table without the folder's default ACL": Case(
        (0, 0, 0o755), (0, 0, 0o644), [(None, True)],
        folder_attributes={"system.posix_acl_default": FOLDER_DEFAULT_ACL}),
}


def kept(path):
    """What a plain write leaves as it was."""
    st = os.stat(path)
    attrs = {name: os.getxattr(path, name) for name in os.listxattr(path)}
    return st.st_uid, st.st_gid, st.st_mode, st.st_nlink, attrs


def set_up(path, owner_group_mode, attributes):
    owner, group, mode = owner_group_mode
    os.chown(path, owner, group)
    for name, value in attributes.items():
        os.setxattr(path, name, value)
    path.chmod(mode)


def save(writer, files_dir, saver):
    if saver is None:
        return writer.edit(files_dir)
    uid, groups = saver
    return as_user(uid, groups, lambda: writer.edit(files_dir))


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
@pytest.mark.parametrize("writer", WRITERS.values(), ids=WRITERS.keys())
def test_a_save_keeps_what_a_plain_write_keeps(shared_files_dir, writer, case):
    if os.geteuid() != 0:
        pytest.skip("giving files to other users needs root")
    writer.prepare(shared_files_dir)
    table = shared_files_dir / writer.name
    table.parent.mkdir(exist_ok=True)
    writer.seed(table)
    try:
        set_up(table, case.table, case.attributes)
        set_up(table.parent, case.folder, case.folder_attributes)
    except OSError as e:
        pytest.skip(f"the file system keeps no such attribute: {e}")
    other_name = table.with_name("other name")
    if case.second_name:
        os.link(table, other_name)
    before = kept(table)

    for saver, replaced in case.saves:
        # held open, so a new file cannot take the old one's inode number
        held = os.open(table, os.O_PATH)
        try:
            assert save(writer, shared_files_dir, saver) == OK
            assert os.path.samestat(os.fstat(held), table.stat()) != replaced
        finally:
            os.close(held)
        assert writer.has_edit(table.read_bytes().decode())
        assert kept(table) == before
    if case.second_name:
        assert other_name.read_bytes() == table.read_bytes()
