"""Table files where users keep them: a save through a symbolic link edits the link's target
and leaves the link in place, and every table reader refuses what is not a regular file
(a FIFO, a device, a socket, a directory) at once, with its own result."""

import os
import stat
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

import pytest

from beam_support import manager as beam_manager
from beam_support import outcome
from link_fixtures import logged_failure
from not_files import NOT_FILES, memory_cap
from table_writers import (BEAM_NAME, OK, SN, WRITERS, cali_manager, entries, kit_manager,
                           place_link)

from orvcore.qexdev.QEXTableManager import UDDeltaFreqTableManager
from orvcore.QEXPublic import RetCode

pytestmark = pytest.mark.usefixtures("no_db")


# ---- saving through a link ---------------------------------------------------------------------

@pytest.mark.parametrize("kind", ["absolute", "relative", "through a second link"])
@pytest.mark.parametrize("writer", WRITERS.values(), ids=WRITERS.keys())
def test_saving_through_a_link_edits_the_shared_file_and_keeps_the_link(
        files_dir, tmp_path, writer, kind):
    share = tmp_path / "share"
    share.mkdir()
    target = share / Path(writer.name).name
    writer.seed(target)
    target.chmod(0o660)  # group-writable, as a share between hosts needs
    writer.prepare(files_dir)
    link = place_link(files_dir, tmp_path, writer, target, kind)
    pointing_at = os.readlink(link)

    assert writer.edit(files_dir) == OK
    assert link.is_symlink() and os.readlink(link) == pointing_at
    assert writer.has_edit(target.read_bytes().decode())
    assert stat.S_IMODE(target.stat().st_mode) == 0o660
    assert entries(share) == [target.name]  # no temporary file left beside it


@pytest.mark.parametrize("mounted", [True, False], ids=["share mounted", "share not mounted"])
@pytest.mark.parametrize("writer", WRITERS.values(), ids=WRITERS.keys())
def test_a_dangling_link_is_saved_through_or_left_alone(files_dir, tmp_path, writer, mounted):
    share = tmp_path / "share"
    if mounted:
        share.mkdir()
    target = share / Path(writer.name).name
    writer.prepare(files_dir)
    link = place_link(files_dir, tmp_path, writer, target, "absolute")
    around_link = entries(link.parent)

    answer = writer.edit(files_dir)
    assert link.is_symlink() and os.readlink(link) == str(target)
    assert entries(link.parent) == around_link
    if mounted:
        assert answer == OK and writer.has_edit(target.read_bytes().decode())
    else:
        assert answer == writer.failed and not share.exists()


# ---- reading only regular files ----------------------------------------------------------------

@dataclass
class Reader:
    """One table reader: the name it reads in the files directory, the call, its result for
    a file it cannot use (None: the failure is raised) and the line it logs with it."""
    name: str
    read: Callable[[], object]
    result: tuple | None
    logged: str | None


READERS = {
    "calibration table": Reader(
        f"{SN}_28GHz.csv", lambda: cali_manager().parse(28),
        (RetCode.ERROR_BF_CALI_PARSE, "parse exception"), "parse exception"),
    "calibration JSON form": Reader(
        f"{SN}_28GHz.json", lambda: cali_manager().parseRawJson(), None, None),
    "kit table": Reader(
        "TESSEL_Kit4.csv", lambda: kit_manager().parse(),
        (RetCode.ERROR_BF_NO_TESSEL, "No available Tessel table here"), "exception"),
    "beam table": Reader(
        f"BeamTable/{BEAM_NAME}", lambda: beam_manager()._load(28),
        (RetCode.ERROR_BF_BEAM, "BeamTable loading exception"), "BeamTable loading exception"),
    "delta-frequency table": Reader(
        f"{SN}.csv", lambda: UDDeltaFreqTableManager(SN).parse(),
        (RetCode.ERROR, "Exception while delta csv parsing"),
        "Exception while delta csv parsing"),
}


def answer_of(reader, caplog):
    """The reader's result and the OS error behind it."""
    if reader.result is None:
        with pytest.raises(OSError) as raised:
            reader.read()
        return None, raised.value
    result = outcome(reader.read())
    return result, logged_failure(caplog, reader.logged).exc_info[1]


@pytest.mark.timeout(10)  # a reader waiting on the FIFO would otherwise hold the run
@pytest.mark.parametrize("thing", NOT_FILES, ids=NOT_FILES.keys())
@pytest.mark.parametrize("reader", READERS.values(), ids=READERS.keys())
def test_readers_refuse_what_is_not_a_regular_file_at_once(files_dir, caplog, reader, thing):
    place, expected_errno = NOT_FILES[thing]
    path = files_dir / reader.name
    path.parent.mkdir(exist_ok=True)
    held = place(path)
    kind = stat.S_IFMT(os.lstat(path).st_mode)

    restore = memory_cap(512 << 20)
    try:
        started = time.monotonic()
        result, error = answer_of(reader, caplog)
        took = time.monotonic() - started
    finally:
        restore()
        if held:
            held.close()
    assert result == reader.result
    assert isinstance(error, OSError) and error.errno == expected_errno, repr(error)
    assert took < 2
    assert stat.S_IFMT(os.lstat(path).st_mode) == kind  # nothing written in its place
