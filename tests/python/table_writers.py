"""The table writers of the library as a user drives them: the load, edit and save of a beam
table, a kit table and a calibration table's JSON form, with the answers each save gives."""

import json
import os
import shutil
import subprocess
import sys
from dataclasses import dataclass, replace
from pathlib import Path
from typing import Callable

import kit_tables  # made importable by tables_support
from beam_support import manager as beam_manager
from beam_support import outcome
from tables_support import cali_tables

from orvcore.qexdev.QEXTableManager import CalibrationTableManager, TesselTableManager
from orvcore.QEXPublic import BeamType, RetCode, RFMode

SN = "D2823E001-28"
OK = (RetCode.OK, None)
BEAM_NAME = f"Beam_Configuration_{SN}_28GHz.json"
STEERING = {"db": -6, "theta": 10, "phi": 0}
EDITED_KIT = replace(kit_tables.KIT4, spacing=(1.0, 2.0))


def cali_manager():
    return CalibrationTableManager(SN, 28, lambda: (1, 1, 4))


def kit_manager():
    return TesselTableManager(kit_tables.DEV_TYPE, 4, support_dev=[kit_tables.DEV_TYPE])


@dataclass
class Writer:
    """One table a user edits: where it lies in the files directory, a copy of it as a
    share would hold it, and the user's load, edit and save (the save's outcome, or the
    error it raises)."""
    name: str
    seed: Callable[[Path], None]
    edit: Callable[[Path], object]
    has_edit: Callable[[str], bool]
    failed: object  # the save's own failure when the link's target folder is missing
    refused: object  # ... and when the user may not write the table
    prepare: Callable[[Path], object] = lambda files_dir: None


def beam_seed(path):
    path.write_text(json.dumps({"VERSION": "v2.0.0", "SN": SN, "DEV_TYPE": 7, "FREQ": 28,
                                "TESSEL_NAME": "", "TX": {}, "RX": {}}))


def beam_edit(files_dir):
    m = beam_manager()
    m._load(28)  # a dangling link fails here too: the table it made is kept in memory
    return outcome(m.setBeamPattern(RFMode.TX, 1, BeamType.BEAM, STEERING))


def kit_edit(files_dir):
    m = kit_manager()
    m.parse()
    m.setTesselInfo(**kit_tables.KIT4.set_args())  # only when the file could not be read
    return outcome(m.saveTesselFile("Kit4", context=EDITED_KIT.record()))


def cali_edit(files_dir):
    try:
        return outcome(cali_manager().parse(28, exportToJson=True))
    except OSError as e:
        return type(e)


WRITERS = {
    "beam table": Writer(
        f"BeamTable/{BEAM_NAME}", beam_seed, beam_edit,
        lambda text: json.loads(text)["TX"]["1"]["beam_config"] == STEERING,
        (RetCode.ERROR_BF_BEAM_FILE, "BeamFile saving exception"),
        (RetCode.ERROR_BF_BEAM_FILE, "BeamFile saving exception")),
    "kit table": Writer(
        "TESSEL_Kit4.csv", lambda path: kit_tables.KIT4.write(path.parent, path.name),
        kit_edit, lambda text: "SPACING,1.0,2.0\r\n" in text,
        (RetCode.ERROR_BF_TESSEL, "exception"), (RetCode.ERROR_BF_TESSEL, "exception")),
    "calibration JSON form": Writer(
        f"{SN}_28GHz.json", lambda path: path.write_text("{}"), cali_edit,
        lambda text: json.loads(text)["SN"] == SN, FileNotFoundError, PermissionError,
        prepare=cali_tables.CaliTable().write),
}


def place_link(files_dir, tmp_path, writer, target, kind):
    """The table's name in the files directory made a link of `kind` to `target`."""
    link = files_dir / writer.name
    link.parent.mkdir(exist_ok=True)
    if kind == "relative":
        link.symlink_to(os.path.relpath(target, link.parent))
    elif kind == "through a second link":
        middle = tmp_path / "links" / target.name
        middle.parent.mkdir()
        middle.symlink_to(os.path.relpath(target, middle.parent))
        link.symlink_to(middle)
    else:
        link.symlink_to(target)
    return link


TESTS = Path(__file__).resolve().parent


def beam_saver_script(body):
    """A Python script that runs `body` in a process of its own, with the beam table manager
    `m` of the files directory given as its two arguments (root, files) loaded, `beam(tag)`
    making a beam entry and `fill_disk(filler)` filling the disk with the file `filler`."""
    return f"""
import sys
sys.path[:0] = [{str(TESTS)!r}, {str(TESTS.parent / "sim")!r}]
from beam_support import manager, outcome
from orvcore.QEXPublic import BeamType
from orvcore.QEXUtils import _Utils

root, files = sys.argv[1:3]
_Utils._initRoot(root, files, root + "/log")
m = manager()
m._load(28)
def beam(tag):
    return {{"beam_description": tag, "beam_type": BeamType.BEAM.value,
            "beam_config": {{"db": -6, "theta": 0, "phi": 0}}}}
def fill_disk(filler):
    with open(filler, "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"x" * 4096)
        except OSError:
            pass
""" + body


def run_with_mounts(mounts, script, files_dir, *args, env=None):
    """The answer (the last line of output, as JSON) of `script`, a beam_saver_script run on
    `files_dir` with `args`, in a mount namespace of its own where the shell commands `mounts`
    ran first; skips where no mount namespace can be made."""
    if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        import pytest
        pytest.skip("cannot make a mount namespace")
    command = ["unshare", "-m", "sh", "-c", f'{mounts} && exec "$@"', "sh", sys.executable,
               "-c", script, str(files_dir.parent), str(files_dir), *map(str, args)]
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


def compiled_shim(tmp_path_factory, source):
    """The shared object built from the C `source`, to be preloaded (LD_PRELOAD) into a
    saver; skips where there is no C compiler."""
    cc = shutil.which("cc")
    if cc is None:
        import pytest
        pytest.skip("no C compiler for the shim")
    out = tmp_path_factory.mktemp("shim") / "shim.so"
    code = out.with_suffix(".c")
    code.write_text(source)
    subprocess.run([cc, "-shared", "-fPIC", "-o", str(out), str(code), "-ldl"], check=True)
    return out


def entries(folder):
    return sorted(p.name for p in folder.iterdir()) if folder.exists() else None
