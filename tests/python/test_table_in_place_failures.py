"""A table written in place (here: one with a second name, which a replacement would split
off) that the write cannot complete: a full disk refuses the save with the old table whole,
and a write failing part-way leaves only new bytes, never the new beginning before the old
end. The save reports the failure each time."""

import os

import pytest

from table_writers import beam_saver_script, compiled_shim, run_with_mounts

# Stands in for what the test cannot make happen on demand: a file system that reserves
# nothing (ORV_TEST_NO_FALLOCATE) and a write to the table that fails after
# ORV_TEST_WRITE_LIMIT bytes with ENOSPC. Read at each call, so the script can lift them.
SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static long written;

static int reserves_nothing(void) { return getenv("ORV_TEST_NO_FALLOCATE") != NULL; }
int fallocate(int fd, int mode, off_t offset, off_t len) {
    if (reserves_nothing()) { errno = EOPNOTSUPP; return -1; }
    int (*real)(int, int, off_t, off_t) = dlsym(RTLD_NEXT, "fallocate");
    return real(fd, mode, offset, len);
}
int fallocate64(int fd, int mode, off_t offset, off_t len) {
    return fallocate(fd, mode, offset, len);
}

static int is_table(int fd) {
    char link[64], name[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, name, sizeof name - 1);
    if (n < 0) return 0;
    name[n] = 0;
    return strstr(name, "Beam_Configuration_") != NULL;
}
ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
    const char *limit = getenv("ORV_TEST_WRITE_LIMIT");
    if (limit && is_table(fd)) {
        long room = atol(limit) - written;
        if (room <= 0) { errno = ENOSPC; return -1; }
        if ((long)count > room) count = (size_t)room;
        written += (long)count;
    }
    ssize_t (*real)(int, const void *, size_t, off_t) = dlsym(RTLD_NEXT, "pwrite");
    return real(fd, buf, count, offset);
}
ssize_t pwrite64(int fd, const void *buf, size_t count, off_t offset) {
    return pwrite(fd, buf, count, offset);
}
"""

# Saves a table of 300 beams over one of 200 with the case's failure set up, then with
# the disk freed and the shim's limits lifted, and prints what each left. Arguments: whether
# to fill the disk, whether the file system reserves nothing, and the write limit (a negative
# one counts back from the size of the new table, which a first save measures).
SCRIPT = beam_saver_script("""
import json, os
fill, reserves_nothing, limit = sys.argv[3] == "fill", sys.argv[4] == "yes", sys.argv[5]
table = m._BeamPatternTableManager__path
folder = os.path.dirname(table)
os.link(table, folder + "/second name")
big = dict(m._BeamTable, TX={str(i): beam("new") for i in range(1, 301)})
m._saveToBeamTableFile(new_table=big)
size = os.path.getsize(table)
m._saveToBeamTableFile(new_table=dict(big, TX={str(i): beam("old") for i in range(1, 201)}))
old = open(table, "rb").read()
if reserves_nothing:
    os.environ["ORV_TEST_NO_FALLOCATE"] = "1"
if limit:
    os.environ["ORV_TEST_WRITE_LIMIT"] = str(int(limit) + (size if int(limit) < 0 else 0))
if fill:
    fill_disk(folder + "/filler")
answer = outcome(m._saveToBeamTableFile(new_table=big))
failed = open(table, "rb").read()
os.environ.pop("ORV_TEST_NO_FALLOCATE", None)
os.environ.pop("ORV_TEST_WRITE_LIMIT", None)
if fill:
    os.remove(folder + "/filler")
again = outcome(m._saveToBeamTableFile(new_table=big))
new = open(table, "rb").read()
print(json.dumps({"answer": [answer[0].value, answer[1]], "again": again[0].value,
                  "kept old": failed == old, "size": len(failed), "old size": len(old),
                  "new prefix": new.startswith(failed) and len(failed) < len(new),
                  "second name": open(folder + "/second name", "rb").read() == new}))
""")

# disk filled, file system reserving nothing, write limit; what the failed save leaves: the
# old table whole, or the new one cut where the write failed
OLD, CUT = "the old table whole", "the new table cut"
CASES = {
    "a full disk": ("fill", "no", "", OLD),
    "a full disk where the file system reserves nothing": ("fill", "yes", "", OLD),
    "a write failing at its first byte": ("", "no", "0", OLD),
    "a write failing part-way": ("", "no", "5000", CUT),
    "a growing write failing where the file system reserves nothing": ("", "yes", "5000", OLD),
    "a write failing part-way where the file system reserves nothing": ("", "yes", "-100", CUT),
}


@pytest.fixture(scope="module")
def shim(tmp_path_factory):
    return compiled_shim(tmp_path_factory, SHIM)


@pytest.mark.parametrize("fill, reserves_nothing, limit, leaves", CASES.values(),
                         ids=CASES.keys())
def test_an_in_place_save_that_fails_leaves_no_mix(tmp_path, shim, fill, reserves_nothing,
                                                    limit, leaves):
    # the beam table folder on a 1 MiB tmpfs of the script's own
    folder = tmp_path / "files" / "BeamTable"
    folder.mkdir(parents=True)
    left = run_with_mounts(f"mount -t tmpfs -o size=1m orv-full {folder}", SCRIPT,
                           tmp_path / "files", fill, reserves_nothing, limit,
                           env=dict(os.environ, LD_PRELOAD=str(shim)))

    assert left["answer"][1] == "BeamFile saving exception"
    if leaves == OLD:
        assert left["kept old"]
    else:
        assert 0 < left["size"] and left["new prefix"]
    assert left["again"] == 0 and left["second name"]
