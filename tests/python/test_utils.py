import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import orvcore._orvcore as native
from orvcore.QEXUtils import _Utils


@pytest.fixture
def restore_dirs():
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    yield
    _Utils._initRoot(*saved)


def test_compiled_library_flags():
    assert _Utils.fromLib is True
    assert _Utils._Utils__file == Path(native.__file__)
    with pytest.raises(TypeError):
        _Utils()


def test_default_dirs_are_under_the_start_directory():
    root = _Utils._get_root()
    assert isinstance(root, Path) and root.is_absolute()
    assert _Utils._get_files_dir() == root / "files"
    assert _Utils._get_log_dir() == root / "orv_core_log"
    assert _Utils._get_root() is _Utils.root


@pytest.mark.parametrize(
    "args, missing",
    [
        (("/a", "", "/c"), "files_dir"),
        ((None, "/b", None), "path"),
        (("", "/b", "/c"), "path"),
        (("/a", "/b", None), "log_dir"),
        ((), "path"),
    ],
)
def test_init_root_checks_before_changing_anything(restore_dirs, args, missing):
    before = (_Utils.root, _Utils.files_dir, _Utils.log_dir)
    with pytest.raises(ValueError, match=f"Parameter '{missing}' is required and cannot be None or empty"):
        _Utils._initRoot(*args)
    assert (_Utils.root, _Utils.files_dir, _Utils.log_dir) == before


def test_init_root_makes_relative_paths_absolute_at_call_time(restore_dirs, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    _Utils._initRoot("work", Path("work/files"), log_dir="work/../logs")
    monkeypatch.chdir("/")
    assert _Utils._get_root() == tmp_path / "work"
    assert _Utils._get_files_dir() == tmp_path / "work" / "files"
    assert str(_Utils._get_log_dir()) == os.path.join(str(tmp_path), "work/../logs")


def outer_caller():
    return _Utils._getFuncName()


def test_func_name_slot_and_frame_fallback():
    _Utils._setFuncName("")
    assert (lambda: outer_caller())() == "<lambda>"
    _Utils._setFuncName("SetTC")
    assert _Utils._getFuncName() == "SetTC"
    assert _Utils.funcName == "SetTC"
    _Utils._setFuncName(None)
    with pytest.raises(TypeError):
        _Utils._getFuncName()
    _Utils._setFuncName("")


def test_deep_size_walks_containers_but_not_texts():
    assert _Utils._get_deep_size([]) == sys.getsizeof([])
    assert _Utils._get_deep_size("abc") == sys.getsizeof("abc")
    d = {"k": [1, 2]}
    expected = sys.getsizeof(d) + sys.getsizeof("k") + sys.getsizeof([1, 2]) + 2 * sys.getsizeof(1)
    assert _Utils._get_deep_size(d) == expected
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        _Utils._get_deep_size(loop)


# In a process of its own: the fault this guards against took the interpreter down.
SIZE_CHANGES_THE_DICT = """
    import gc
    from orvcore.QEXUtils import _Utils

    class EmptiesItsDict:
        def __init__(self, box):
            self.box = box

        def __sizeof__(self):
            self.box.clear()
            gc.collect()
            return 10

    for _ in range(20):
        d = {}
        d[EmptiesItsDict(d)] = [object() for _ in range(50)]
        d["z"] = [1]
        try:
            _Utils._get_deep_size(d)
        except RuntimeError as e:
            print(e)
"""


def test_deep_size_of_a_dict_changed_by_a_size_answer_is_pythons_runtime_error():
    run = subprocess.run([sys.executable, "-c", textwrap.dedent(SIZE_CHANGES_THE_DICT)],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.splitlines() == ["dictionary changed size during iteration"] * 20
