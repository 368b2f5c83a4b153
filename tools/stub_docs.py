#!/usr/bin/env python3
"""Keeps the docstrings of the package's type stubs in step with the compiled module's.

Editors show a stub's docstring in place of the module's, so each class, function, method
and property in python/orvcore/**/*.pyi carries exactly the text the module gives it (the
text after pybind11's signature lines); a stub for something the module leaves undocumented
carries none.

    python tools/stub_docs.py --check   # lists the stubs that differ, exits 1 if any do
    python tools/stub_docs.py --write   # copies the module's docstrings into the stubs

Run it with the interpreter the package is installed into (.venv/bin/python).
"""

import argparse
import ast
import importlib
import inspect
import re
import sys
from dataclasses import dataclass
from pathlib import Path

STUB_ROOT = Path(__file__).resolve().parent.parent / "python"
INDENT_STEP = "    "
_MISSING = object()
SIGNATURE = re.compile(r"^[\w.]*\(.*\)( -> .+)?$")
NUMBERED_SIGNATURE = re.compile(r"^\d+\. [\w.]*\(.*\)( -> .+)?$")


@dataclass
class Definition:
    """One class or def of a stub, with the docstring the module gives its object."""

    node: ast.AST
    qualname: str
    wanted: str | None


# ---- the module's side -------------------------------------------------------------------


def module_name(stub: Path, root: Path) -> str:
    parts = stub.relative_to(root).with_suffix("").parts
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


def without_signatures(doc: str) -> str:
    """pybind11 puts the signature first (named as the C++ side names it) and, for an
    overloaded function, a heading and one numbered signature before each overload's text; a
    named tuple or a dataclass documents its constructor the same way: only the text given
    to the binding is the docstring."""
    lines = doc.splitlines()
    if lines and SIGNATURE.match(lines[0]):
        lines = lines[1:]
    if not lines or lines[0] != "Overloaded function.":
        return "\n".join(lines).strip("\n")
    overloads = [[]]
    for line in lines[1:]:
        if NUMBERED_SIGNATURE.match(line):
            overloads.append([])
        else:
            overloads[-1].append(line)
    texts = ["\n".join(text).strip("\n") for text in overloads]
    return "\n\n".join(text for text in texts if text)


def runtime_doc(obj: object) -> str | None:
    if isinstance(obj, (staticmethod, classmethod)):
        obj = obj.__func__
    if isinstance(obj, type):
        doc = vars(obj).get("__doc__")  # a class's own text, never its base's
    elif isinstance(obj, property) or callable(obj):
        doc = obj.__doc__
    else:
        return None  # a constant or an instance: its __doc__ is its type's
    if not isinstance(doc, str):
        return None
    if not inspect.isfunction(obj):  # Python functions carry no generated signature
        doc = without_signatures(doc)
    return inspect.cleandoc(doc) or None


def member(owner: object, name: str) -> object:
    if isinstance(owner, type):
        # Through the class dictionaries, so properties and static methods stay themselves.
        for klass in owner.__mro__:
            if name in vars(klass):
                return vars(klass)[name]
        return _MISSING
    return getattr(owner, name, _MISSING)


# ---- the stub's side ---------------------------------------------------------------------


def is_property_accessor(node: ast.AST) -> bool:
    """A property's setter or deleter: the getter carries the property's docstring."""
    return any(isinstance(d, ast.Attribute) and d.attr in ("setter", "deleter")
               for d in getattr(node, "decorator_list", ()))


def definitions(body: list[ast.stmt], owner: object, prefix: str = ""):
    """Each class and def of a stub body whose object the module has, classes' members
    included; of a name defined twice (overloads) only the first counts."""
    seen = set()
    for node in body:
        if not isinstance(node, (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)):
            continue
        if node.name in seen or is_property_accessor(node):
            continue
        seen.add(node.name)
        obj = member(owner, node.name)
        if obj is _MISSING:
            continue  # a name the module lacks is the type checker's finding, not ours
        yield Definition(node, prefix + node.name, runtime_doc(obj))
        if isinstance(node, ast.ClassDef) and isinstance(obj, type):
            yield from definitions(node.body, obj, f"{prefix}{node.name}.")


def stub_doc(node: ast.AST) -> str | None:
    return ast.get_docstring(node, clean=True) or None


# ---- rewriting a stub --------------------------------------------------------------------


def docstring_literal(doc: str, indent: str) -> str:
    text = doc.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    if text.endswith('"'):
        text = text[:-1] + '\\"'
    lines = text.split("\n")
    if len(lines) == 1:
        return f'"""{text}"""'
    rest = [(indent + line) if line else "" for line in lines[1:]]
    return '"""' + "\n".join([lines[0], *rest, indent]) + '"""'


class StubEdit:
    """Text replacements on one stub, applied from the end so earlier positions hold."""

    def __init__(self, text: str):
        self.lines = text.splitlines(keepends=True)
        self.replacements = []  # (line, column, end line, end column, new text)

    def offset(self, line: int, col: int) -> int:
        # Lines count from 1; ast columns count UTF-8 bytes.
        head = sum(len(text) for text in self.lines[:line - 1])
        return head + len(self.lines[line - 1].encode()[:col].decode())

    def replace(self, line, col, end_line, end_col, new: str):
        self.replacements.append((line, col, end_line, end_col, new))

    def text(self) -> str:
        text = "".join(self.lines)
        for line, col, end_line, end_col, new in sorted(self.replacements, reverse=True):
            text = text[:self.offset(line, col)] + new + text[self.offset(end_line, end_col):]
        return text

    def before(self, node: ast.AST) -> str:
        return self.lines[node.lineno - 1].encode()[:node.col_offset].decode()

    def after(self, node: ast.AST) -> str:
        return self.lines[node.end_lineno - 1].encode()[node.end_col_offset:].decode()

    def indent_of(self, line: int) -> str:
        text = self.lines[line - 1]
        return text[:len(text) - len(text.lstrip())]

    def set_docstring(self, node: ast.AST, doc: str | None):
        first = node.body[0]
        if stub_doc(node) is None:
            self.insert_docstring(node, doc)
        elif doc is not None:
            self.replace(first.lineno, first.col_offset, first.end_lineno, first.end_col_offset,
                         docstring_literal(doc, self.indent_of(first.lineno)))
        elif len(node.body) == 1:  # the body was the docstring alone: "..." takes its place
            self.replace(*self.header_end(first), first.end_lineno, first.end_col_offset, " ...")
        else:  # its lines go; the next statement stays where it starts
            self.replace(first.lineno, 0, node.body[1].lineno, 0, "")

    def insert_docstring(self, node: ast.AST, doc: str):
        first = node.body[0]
        only_ellipsis = is_ellipsis(first) and len(node.body) == 1
        if self.before(first).strip():
            # "def f(...) -> T: ...  # comment": the body moves below the header, and the
            # comment stays on the header's line, where checkers look for it.
            indent = self.indent_of(node.lineno) + INDENT_STEP
            header = self.before(first).rstrip()
            moved = "" if only_ellipsis else "\n" + indent + self.source(first)
            self.replace(first.lineno, len(header.encode()), first.end_lineno,
                         len(self.lines[first.end_lineno - 1].rstrip("\r\n").encode()),
                         self.after(first).rstrip("\r\n") + "\n" + indent
                         + docstring_literal(doc, indent) + moved)
        elif only_ellipsis:
            self.replace(first.lineno, first.col_offset, first.end_lineno, first.end_col_offset,
                         docstring_literal(doc, self.indent_of(first.lineno)))
        else:  # above the first statement, its decorators included
            start = min([first.lineno] + [d.lineno for d in getattr(first, "decorator_list", ())])
            indent = self.indent_of(start)
            self.replace(start, 0, start, 0, indent + docstring_literal(doc, indent) + "\n")

    def header_end(self, first: ast.AST) -> tuple[int, int]:
        """Just after the colon that ends the header above a body's first statement (where a
        lone "..." goes back), or the statement's own start when a comment follows it."""
        if self.before(first).strip():
            return first.lineno, len(self.before(first).rstrip().encode())
        header = self.lines[first.lineno - 2].rstrip("\r\n").rstrip()
        if header.endswith(":"):
            return first.lineno - 1, len(header.encode())
        return first.lineno, first.col_offset

    def source(self, node: ast.AST) -> str:
        text = "".join(self.lines)
        return text[self.offset(node.lineno, node.col_offset):
                    self.offset(node.end_lineno, node.end_col_offset)]


def is_ellipsis(node: ast.AST) -> bool:
    return (isinstance(node, ast.Expr) and isinstance(node.value, ast.Constant)
            and node.value.value is Ellipsis)


# ---- the two modes -----------------------------------------------------------------------


def stub_definitions(stub: Path, root: Path) -> tuple[str, list[Definition]]:
    text = stub.read_text()
    tree = ast.parse(text, filename=str(stub))
    module = importlib.import_module(module_name(stub, root))
    return text, list(definitions(tree.body, module))


def stubs_under(root: Path) -> list[Path]:
    return sorted(root.rglob("*.pyi"))


def differing(defs: list[Definition]) -> list[Definition]:
    return [d for d in defs if stub_doc(d.node) != d.wanted]


def check(root: Path) -> int:
    total = 0
    stale = []
    for stub in stubs_under(root):
        _, defs = stub_definitions(stub, root)
        total += len(defs)
        stale += [(stub, d) for d in differing(defs)]
    for stub, d in stale:
        print(f"{stub}:{d.node.lineno}: {d.qualname}")
    print(f"stub_docs: {len(stale)} of {total} stub docstrings differ from the module's"
          + (" (tools/stub_docs.py --write copies them)" if stale else ""))
    return 1 if stale else 0


def write(root: Path) -> int:
    changed = 0
    for stub in stubs_under(root):
        text, defs = stub_definitions(stub, root)
        stale = differing(defs)
        if not stale:
            continue
        edit = StubEdit(text)
        for d in stale:
            edit.set_docstring(d.node, d.wanted)
        stub.write_text(edit.text())
        changed += len(stale)
    print(f"stub_docs: {changed} stub docstrings written")
    return 0


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true", help="list the stubs that differ")
    mode.add_argument("--write", action="store_true", help="copy the module's docstrings")
    parser.add_argument("--root", type=Path, default=STUB_ROOT,
                        help="folder that holds the packages' stubs (default: %(default)s)")
    args = parser.parse_args(argv)
    return check(args.root) if args.check else write(args.root)


if __name__ == "__main__":
    sys.exit(main())
