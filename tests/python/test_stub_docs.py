"""tools/stub_docs.py: stub docstrings follow the module's, written in place and checked."""

import ast
import importlib.util
import sys
import textwrap
from pathlib import Path

import pytest

TOOL = Path(__file__).resolve().parents[2] / "tools" / "stub_docs.py"

# A module whose objects document themselves as the compiled ones do: callables that are not
# Python functions, with pybind11's signature lines before their text.
MODULE = '''
class _Bound:
    def __init__(self, doc):
        self.__doc__ = doc
    def __call__(self, *args):
        return None


def _prop(doc):
    return property(lambda self: 0, doc=doc)


class Widget:
    """A widget."""
    size = _prop("(arg0: Widget) -> int\\n\\nIts size in mm.")
    colour = _prop("")
    spin = _Bound(
        "spin(self: Widget, turns: object) -> RetType\\n\\nTurns it.\\n\\nTwice is\\n  a loop."
    )
    stop = _Bound("stop(self: Widget) -> RetType\\n")
    reset = _Bound("stop(self: Widget) -> RetType\\n")
    mode = _Bound(
        "mode(*args, **kwargs)\\nOverloaded function.\\n\\n"
        "1. mode(self: Widget) -> int\\n\\nReads the mode.\\n\\n"
        "2. mode(self: Widget, m: int) -> None\\n\\nSets the mode.\\n"
    )


class Plain:
    pass


greet = _Bound('greet(name: str) -> str\\n\\nSays "hello"\\\\n.')
'''

STUB = '''\
from typing import Any

class Widget:
    @property
    def size(self) -> int: ...
    @property
    def colour(self) -> str:
        """Stale text."""
    def spin(self, turns: Any) -> Any: ...  # type: ignore[override]
    def stop(self) -> Any:
        """Once documented."""
        ...
    def reset(self) -> Any:
        """Old."""
    def mode(self, m: int = ...) -> Any: ...

class Plain: ...

def greet(
    name: str,
) -> str: ...
'''

WANTED = {
    "Widget": "A widget.",
    "Widget.size": "Its size in mm.",
    "Widget.colour": None,
    "Widget.spin": "Turns it.\n\nTwice is\n  a loop.",
    "Widget.stop": None,
    "Widget.reset": None,
    "Widget.mode": "Reads the mode.\n\nSets the mode.",
    "Plain": None,
    "greet": 'Says "hello"\\n.',
}


@pytest.fixture
def tool():
    spec = importlib.util.spec_from_file_location("stub_docs", TOOL)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture
def package(tmp_path, monkeypatch):
    """A package `docpkg` with one module and its stub, importable from tmp_path."""
    pkg = tmp_path / "docpkg"
    pkg.mkdir()
    (pkg / "__init__.py").write_text("")
    (pkg / "things.py").write_text(textwrap.dedent(MODULE))
    (pkg / "things.pyi").write_text(STUB)
    monkeypatch.syspath_prepend(str(tmp_path))
    yield tmp_path
    for name in [m for m in sys.modules if m.startswith("docpkg")]:
        del sys.modules[name]


def stub_docs_by_name(stub: Path) -> dict:
    found = {}

    def walk(body, prefix):
        for node in body:
            if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
                found[prefix + node.name] = ast.get_docstring(node) or None
                if isinstance(node, ast.ClassDef):
                    walk(node.body, prefix + node.name + ".")

    walk(ast.parse(stub.read_text()).body, "")
    return found


def test_write_copies_the_module_text_and_check_then_passes(tool, package, capsys):
    stub = package / "docpkg" / "things.pyi"
    assert tool.main(["--check", "--root", str(package)]) == 1
    listed = capsys.readouterr().out
    for name in ["Widget", "Widget.size", "Widget.colour", "Widget.spin", "Widget.stop",
                 "Widget.reset", "Widget.mode", "greet"]:
        assert f": {name}\n" in listed
    assert ": Plain\n" not in listed
    assert "8 of 9 stub docstrings differ" in listed

    assert tool.main(["--write", "--root", str(package)]) == 0
    assert stub_docs_by_name(stub) == WANTED
    assert tool.main(["--check", "--root", str(package)]) == 0
    assert "0 of 9" in capsys.readouterr().out.splitlines()[-1]


def test_written_stub_keeps_its_comments_and_bodies(tool, package):
    stub = package / "docpkg" / "things.pyi"
    tool.main(["--write", "--root", str(package)])
    text = stub.read_text()
    # A checker reads "type: ignore" on the header's line.
    assert "    def spin(self, turns: Any) -> Any:  # type: ignore[override]\n" in text
    # A body left without its docstring gets its ellipsis back on the header.
    assert "    def reset(self) -> Any: ...\n" in text
    assert "    def colour(self) -> str: ...\n" in text
    # The docstring goes above the decorated first member of a class.
    assert 'class Widget:\n    """A widget."""\n    @property\n' in text


def test_write_is_stable(tool, package):
    stub = package / "docpkg" / "things.pyi"
    tool.main(["--write", "--root", str(package)])
    once = stub.read_text()
    tool.main(["--write", "--root", str(package)])
    assert stub.read_text() == once


def test_stub_names_the_module_lacks_are_left_alone(tool, package):
    stub = package / "docpkg" / "things.pyi"
    stub.write_text(STUB + '\ndef only_here() -> None:\n    """Kept."""\n')
    tool.main(["--write", "--root", str(package)])
    assert stub_docs_by_name(stub)["only_here"] == "Kept."


@pytest.mark.parametrize("doc, text", [
    ("f(x: int) -> int\n\nText.", "Text."),
    ("f(x: int) -> int\n", ""),
    ("__init__(self: A) -> None\n", ""),
    ("construct(self: object, *args, **kwargs) -> None\n", ""),
    ("(arg0: A) -> object\n", ""),
    ("Point(x, y)", ""),
    ("Just text.\nf(x) reads x.", "Just text.\nf(x) reads x."),
])
def test_signature_lines_are_not_docstrings(tool, doc, text):
    assert tool.without_signatures(doc) == text
