import os
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
import doc_coverage  # noqa: E402

# Modules whose every public class and operation must say more than its signature.
FULLY_DOCUMENTED = (
    "orvcore.ORVCoreService.",
    "orvcore.QEXCommService.",
    "orvcore.QEXUtils.",
    "orvcore.QEXPublic.",
    "orvcore.QEXLogging.",
    "orvcore.QEXDFU.",
    "orvcore.QEXFpga.",
    "orvcore.db.",
    "orvcore.qexdev.QEXTableManager.",
    "orvcore.qexdev.DevQuarnCora.",
    "orvcore.qexdev.RapidSteerer.",
    "orvcore.qexdev.LobeTableKeeper.",
    "orvcore.qexdev.modules.lobe_shapes.",
    "orvcore.qexdev.DevOstrel.",
    "orvcore.qexdev.DevPowerSense.",
    "orvcore.qexdev.DevMetasurface.",
    "orvcore.qexdev.surface_phase_synth.",
    "orvcore.qexdev.DevProbe.",
)


@pytest.mark.parametrize("doc, documented", [
    (None, False),
    ("", False),
    ("scan(self: orvcore.X._LANScanner) -> RetType\n", False),
    ("f(*args, **kwargs)\nOverloaded function.\n\n1. f(self: X, a: int) -> None\n\n"
     "2. f(self: X, a: str) -> None\n", False),
    ("AzElAngle(azimuth, elevation)", False),
    ("Alias for field number 0", False),
    ("An enumeration.", False),
    ("scan(self: X) -> RetType\n\nRuns one discovery.\n", True),
    ("Check connection is ready or not.", True),
])
def test_generated_text_is_not_documentation(doc, documented):
    assert doc_coverage.says_more_than_signature(doc) is documented


def test_core_modules_are_fully_documented():
    entries = doc_coverage.collect()
    core = [name for name, _ in entries if name.startswith(FULLY_DOCUMENTED)]
    missing = [name for name, ok in entries if name.startswith(FULLY_DOCUMENTED) and not ok]
    assert "orvcore.ORVCoreService.ORVCoreService.initDev" in core
    assert missing == []


def test_each_object_is_counted_once_under_its_home_module():
    names = [name for name, _ in doc_coverage.collect()]
    assert len(names) == len(set(names))
    # RetType is imported by several public modules; it is defined in QEXUtils.
    assert [n for n in names if n.endswith(".RetType")] == ["orvcore.QEXUtils.RetType"]


@pytest.mark.skipif(Path(sys.prefix).resolve() != doc_coverage.CLONE_VENV,
                    reason="the package is not in the clone's venv here")
def test_a_python_without_the_package_runs_it_under_the_clones_venv():
    # The interpreter the venv was made from: it has no orvcore of its own.
    base_python = Path(sys.base_prefix) / "bin" / "python3"
    done = subprocess.run([str(base_python), doc_coverage.__file__], capture_output=True,
                          text=True, timeout=120, env={"PATH": os.environ.get("PATH", "")})
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("documented: ")
