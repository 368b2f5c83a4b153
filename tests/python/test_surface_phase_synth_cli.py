import os
import re
import subprocess
import sys
import time
from pathlib import Path

import pytest

from not_files import NOT_FILES, not_a_file_at
from orvcore._orvcore.surface_phase_synth import command_line_config
from orvcore.qexdev import surface_phase_synth as synth

STUBS = Path(__file__).resolve().parent / "stubs"
MODULE = "orvcore.qexdev.surface_phase_synth"
FALLBACK = "Not install numpy -> use ori python package"
ELAPSED = re.compile(r"^程式執行時間： (\S+) 秒$")

# The command line as the main program, with numpy made unimportable first.
WITHOUT_NUMPY = ("import runpy, sys; sys.modules['numpy'] = None; "
                 f"runpy.run_module('{MODULE}', run_name='__main__', alter_sys=True)")


def run(*args, cwd, host="numpy only"):
    env = dict(os.environ, PYTHONIOENCODING="utf-8")
    env.pop("PYTHONPATH", None)
    if host == "numpy and plotting":
        env["PYTHONPATH"] = str(STUBS)
    command = ["-c", WITHOUT_NUMPY] if host == "bare" else ["-m", MODULE]
    return subprocess.run([sys.executable, *command, *args], cwd=cwd, env=env,
                          capture_output=True, text=True, encoding="utf-8", timeout=60)


def config_for(*argv):
    args = synth._parser().parse_args(list(argv))
    return command_line_config(args.freq, args.feed, args.inc, args.ref, args.module_mn,
                               args.edge_gap_size)


# ---- the computation run -----------------------------------------------------------------

@pytest.mark.parametrize("host, falls_back", [("bare", True), ("numpy only", True),
                                              ("numpy and plotting", False)])
def test_default_run(tmp_path, host, falls_back):
    result = run(cwd=tmp_path, host=host)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "(0, 0) -> (0, 0) with 1x1 modules"
    assert lines[1:-1] == ([FALLBACK] if falls_back else [])
    elapsed = ELAPSED.match(lines[-1])
    assert elapsed and float(elapsed.group(1)) >= 0
    assert list(tmp_path.iterdir()) == []  # the pattern is neither printed nor written


def test_header_names_angles_and_modules(tmp_path):
    result = run("--inc", "30", "0", "--ref", "0", "45", "--module_mn", "2", "3", "x.csv",
                 "y.txt", cwd=tmp_path, host="numpy and plotting")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[0] == "(30, 0) -> (0, 45) with 2x3 modules"
    assert not (tmp_path / "y.txt").exists()  # paths without --convert are ignored


def test_help_lists_every_option(tmp_path):
    result = run("--help", cwd=tmp_path)
    assert result.returncode == 0
    for text in ["freq with GHz", "incident/reflection feed_distance with m", "incident",
                 "reflection", "mxn modules", "Gap size(L, R, U, D) between modules",
                 "convert:", "Convert CSV file", "Path to the input CSV file",
                 "Path to the output CSV file",
                 f"at most {synth._core.max_modules} modules (m x n)",
                 f"input CSV of at most {synth._core.max_csv_bytes} bytes"]:
        assert text in " ".join(result.stdout.split())


@pytest.mark.parametrize("args", [["--freq", "x"], ["--inc", "1"], ["--module_mn", "1.5", "2"]])
def test_usage_errors(tmp_path, args):
    result = run(*args, cwd=tmp_path)
    assert result.returncode == 2
    assert "usage:" in result.stderr and result.stdout == ""


@pytest.mark.parametrize("args, error", [
    # the wavelength comes from the frequency: none from zero, nothing real from the rest
    (["--freq", "0"], "argument --freq: '0' is not a positive finite frequency in GHz"),
    (["--freq", "-28"], "argument --freq: '-28' is not a positive finite frequency in GHz"),
    (["--freq=-inf"], "argument --freq: '-inf' is not a positive finite frequency in GHz"),
    (["--freq", "nan"], "argument --freq: 'nan' is not a positive finite frequency in GHz"),
    (["--freq", "1e400"], "argument --freq: '1e400' is not a positive finite frequency in GHz"),
    (["--freq", ""], "argument --freq: invalid float value: ''"),
    (["--feed", "1", "nan"], "argument --feed: 'nan' is not a finite number"),
    (["--edge_gap_size", "1", "1", "inf", "1"],
     "argument --edge_gap_size: 'inf' is not a finite number"),
    # sides of no module make no surface (the computation met an empty sequence)
    (["--module_mn", "0", "100000000"],
     "argument --module_mn: '0' is not a positive number of modules"),
    (["--module_mn", "1", "-1"],
     "argument --module_mn: '-1' is not a positive number of modules"),
    # an angle past what a float holds
    (["--ref", "0", "9" * 400], f"argument --ref: '{'9' * 400}' is too large"),
])
def test_numbers_the_computation_cannot_use_are_usage_errors(tmp_path, args, error):
    result = run(*args, cwd=tmp_path, host="bare")
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr.splitlines()[-1].endswith("error: " + error)
    assert "Traceback" not in result.stderr


def test_more_modules_than_the_bound_is_a_usage_error(tmp_path):
    limit = synth._core.max_modules
    for m, n in [(100000, 100000), (limit + 1, 1), (65, 64), (10**30, 10**30)]:
        result = run("--module_mn", str(m), str(n), cwd=tmp_path)
        assert result.returncode == 2 and result.stdout == ""
        assert f"at most {limit} are allowed" in result.stderr


# ---- the record --------------------------------------------------------------------------

def test_default_record():
    cfg = config_for()
    assert list(cfg) == ["freq_hz", "element_spacing", "edge_gap_size", "module_mn",
                         "antenna_size", "incident", "reflection"]
    assert cfg == {
        "freq_hz": 28 * 1000000000.0,
        "element_spacing": [5.4, 5.4],
        "edge_gap_size": [49.8, 49.8, 49.73, 49.87],
        "module_mn": (1, 1),
        "antenna_size": [32, 32],
        "incident": {"angle": (0, 0), "distance": 1},
        "reflection": {"angle": (0, 0), "distance": 1},
    }
    assert type(cfg["incident"]["distance"]) is int and type(cfg["freq_hz"]) is float


@pytest.mark.parametrize("freq, size, spacing", [("3.5", 10, 27.0), ("4.7", 32, 5.4),
                                                 ("26", 32, 5.4)])
def test_presets_by_frequency(freq, size, spacing):
    cfg = config_for("--freq", freq)
    assert cfg["freq_hz"] == float(freq) * 1000000000.0
    assert cfg["antenna_size"] == [size, size]
    assert cfg["element_spacing"] == [spacing, spacing]


def test_record_from_options():
    cfg = config_for("--feed", "2", "0.5", "--inc", "30", "0", "--ref", "0", "45",
                     "--module_mn", "2", "3", "--edge_gap_size", "1", "2", "3", "4")
    assert cfg["incident"] == {"angle": (30, 0), "distance": 2.0}
    assert cfg["reflection"] == {"angle": (0, 45), "distance": 0.5}
    assert cfg["module_mn"] == (2, 3) and cfg["edge_gap_size"] == [1.0, 2.0, 3.0, 4.0]
    assert len(synth.calc_math(cfg)) == 6


def test_import_prints_nothing_and_loads_no_optional_library(tmp_path):
    probe = ("import sys; import orvcore.qexdev.surface_phase_synth; "
             "print([m for m in ('numpy', 'matplotlib') if m in sys.modules])")
    result = subprocess.run([sys.executable, "-c", probe], cwd=tmp_path, capture_output=True,
                            text=True, timeout=60)
    assert result.stdout == "[]\n" and result.stderr == ""


# ---- CSV conversion ----------------------------------------------------------------------

@pytest.mark.parametrize("csv, text", [
    ("0,1\n1,0\n", "[[0, 1], [1, 0]]"),
    ("0,1\n\n1,0", "[[0, 1], [], [1, 0]]"),
    ("", "[]"),
    (' 1 ,"0"\r\n-1,+2\n', "[[1, 0], [-1, 2]]"),
    # Integers of any size, written back as Python writes them.
    ("9223372036854775808,-0,007,1_000\n-99999999999999999999999\n",
     "[[9223372036854775808, 0, 7, 1000], [-99999999999999999999999]]"),
])
def test_convert_csv(tmp_path, csv, text):
    source, target = tmp_path / "in.csv", tmp_path / "out.txt"
    source.write_bytes(csv.encode())
    target.write_text("older and longer content")
    assert synth.convert_csv(source, str(target)) is None
    assert target.read_bytes() == text.encode()


@pytest.mark.parametrize("csv, error, message", [
    ("0,x\n", ValueError, "invalid literal for int() with base 10: 'x'"),
    ("0,,1\n", ValueError, "invalid literal for int() with base 10: ''"),
    # A NUL inside a cell is part of it, as int() sees the cell.
    ("1,2\x003\n", ValueError, "invalid literal for int() with base 10: '2\\x003'"),
    ("\x00\n", ValueError, "invalid literal for int() with base 10: '\\x00'"),
    ("1" * 4301, ValueError, None),
    (None, FileNotFoundError, None),
])
def test_convert_failure_leaves_the_output_untouched(tmp_path, csv, error, message):
    source, target = tmp_path / "in.csv", tmp_path / "out.txt"
    if csv is not None:
        source.write_text(csv)
    target.write_text("keep")
    with pytest.raises(error) as raised:
        synth.convert_csv(str(source), str(target))
    assert message is None or str(raised.value) == message
    assert target.read_text() == "keep"


@pytest.mark.timeout(10)  # a conversion waiting on the FIFO would otherwise hold the run
@pytest.mark.parametrize("thing", NOT_FILES, ids=NOT_FILES.keys())
def test_convert_refuses_what_is_not_a_file_at_once(tmp_path, thing):
    source, target = tmp_path / "in.csv", tmp_path / "out.txt"
    target.write_text("keep")
    with not_a_file_at(source, thing) as expected_errno:
        started = time.monotonic()
        with pytest.raises(OSError) as raised:
            synth.convert_csv(str(source), str(target))
        took = time.monotonic() - started
    assert raised.value.errno == expected_errno and took < 2
    assert str(raised.value) == f"[Errno {expected_errno}] {os.strerror(expected_errno)}: '{source}'"
    assert target.read_text() == "keep"


def test_convert_from_the_command_line(tmp_path):
    (tmp_path / "grid.csv").write_text("1,0\n0,1\n")
    result = run("--convert", "grid.csv", "grid.txt", "--freq", "3.5", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "CSV conversion completed. Output saved to grid.txt\n"
    assert (tmp_path / "grid.txt").read_text() == "[[1, 0], [0, 1]]"


@pytest.mark.parametrize("paths", [["grid.csv"], [], ["grid.csv", ""]])
def test_convert_needs_both_paths(tmp_path, paths):
    (tmp_path / "grid.csv").write_text("1,0\n")
    result = run("--convert", *paths, cwd=tmp_path)
    assert result.returncode == 2
    assert "--convert requires both input_csv and output_csv" in result.stderr
    assert [p.name for p in tmp_path.iterdir()] == ["grid.csv"]


@pytest.mark.parametrize("stream", [False, True], ids=["regular file", "stream"])
def test_conversion_within_a_bound(tmp_path, stream):
    target = tmp_path / "out.txt"
    target.write_text("keep")
    for csv, limit, converted in [(b"1,2\n", 4, True), (b"1,2\n", 3, False)]:
        if stream:
            read_end, write_end = os.pipe()
            os.write(write_end, csv)
            os.close(write_end)
            source = f"/dev/fd/{read_end}"
        else:
            source = tmp_path / "in.csv"
            source.write_bytes(csv)
        try:
            assert synth._core.convert_csv_within(source, target, limit) is converted
        finally:
            if stream:
                os.close(read_end)
        assert target.read_text() == ("[[1, 2]]" if converted else "keep")
        target.write_text("keep")


@pytest.mark.parametrize("source", ["big.csv", "/dev/zero"], ids=["regular file", "endless stream"])
def test_an_input_past_the_bound_is_a_usage_error(tmp_path, source):
    if source == "big.csv":
        (tmp_path / source).write_bytes(b"0\n" * (synth._core.max_csv_bytes // 2 + 1))
    result = run("--convert", source, "out.txt", cwd=tmp_path)
    assert result.returncode == 2 and result.stdout == ""
    assert f"input_csv holds more than {synth._core.max_csv_bytes} bytes" in result.stderr
    assert not (tmp_path / "out.txt").exists()


def test_convert_error_ends_the_run_with_its_description(tmp_path):
    result = run("--convert", "missing.csv", "out.txt", cwd=tmp_path)
    assert result.returncode == 1
    assert "FileNotFoundError" in result.stderr and "missing.csv" in result.stderr
    assert not (tmp_path / "out.txt").exists()
