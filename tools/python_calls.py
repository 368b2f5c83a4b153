"""Lists the binding's calls into Python, made from the core's side, that bypass the gate.

A thread that the interpreter's finalisation ends inside Python code is unwound from there;
every frame between that code and the gate's catch would let go of the Python objects it
holds without the GIL. So the core runs Python code only through the gate
(bindings/python_call.hpp): `callPython`, `attrOf`, or a `PythonMethod`, which build
their arguments first and call the interpreter from a frame that holds nothing.

The core enters Python by taking the GIL (a `GilHeld` scope) or through an interface the
binding implements (an `override`). This tool reads the binding's sources and, inside each
such scope, names every call that runs Python code another way:
the interpreter's call functions, `py::print`, a call chained on `.attr(...)` or on a call's
result, and a call of a name declared as a Python object or function.

    python3 tools/python_calls.py     # exit status 1 when any is found
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
GATE = {"bindings/python_call.hpp", "bindings/python_call.cpp"}

# A GIL scope runs to the end of its block; an override (the core calls the binding through
# its interfaces, sometimes with the GIL held already) is a scope from its opening brace.
SCOPE = re.compile(r"\bGilHeld\s+\w+\s*;|\boverride\s*\{")
RAW_CALL = re.compile(r"\bPyObject_(?:Call|Vectorcall)\w*\s*\(|\bpy::print\s*\(")
CHAINED = re.compile(r"\)\s*\(")
# Calls whose result is a PythonMethod (gated) or whose parentheses are no call of an object.
GATED_CHAIN = re.compile(r"\b(?:methodOf|call|decltype|sizeof|alignof|noexcept)\s*$|[<>\]]\s*$")
PY_NAME = re.compile(r"\bpy::(?:object|function|handle)\b[\s&*]*(?:const\s+)?(\w+)\s*[=;{,)]")


def blank(source: str) -> str:
    """`source` with comments and the insides of literals replaced by spaces."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                         re.S)

    def keep_lines(match: re.Match) -> str:
        text = match.group(0)
        if text[0] in "\"'":
            return text[0] + re.sub(r"[^\n]", " ", text[1:-1]) + text[-1]
        return re.sub(r"[^\n]", " ", text)

    return pattern.sub(keep_lines, source)


def scope_end(code: str, start: int) -> int:
    """The end of the block that encloses `start`."""
    depth = 0
    for i in range(start, len(code)):
        if code[i] == "{":
            depth += 1
        elif code[i] == "}":
            if depth == 0:
                return i
            depth -= 1
    return len(code)


def opening(code: str, close: int) -> int:
    """The position of the parenthesis that `close` closes."""
    depth = 0
    for i in range(close, -1, -1):
        if code[i] == ")":
            depth += 1
        elif code[i] == "(":
            depth -= 1
            if depth == 0:
                return i
    return 0


def bypasses(code: str):
    """(offset, what) for each call into Python in a GIL scope of `code` outside the gate."""
    names = {m.group(1) for m in PY_NAME.finditer(code)}
    named = re.compile(r"(?<![\w.:>])(" + "|".join(map(re.escape, sorted(names))) + r")\s*\(") \
        if names else None
    declared = re.compile(r"\bpy::(?:object|function|handle)\b[\s&*]*(?:const\s+)?$")
    found = {}
    for scope in SCOPE.finditer(code):
        start, end = scope.end(), scope_end(code, scope.end())
        body = code[start:end]
        for match in RAW_CALL.finditer(body):
            found[start + match.start()] = match.group(0).rstrip("( ")
        for match in CHAINED.finditer(body):
            at = start + match.start()
            callee = code[:opening(code, at)]
            if not GATED_CHAIN.search(callee):
                found.setdefault(at, "a call of what a call returned")
        if named:
            for match in named.finditer(body):
                before = code[:start + match.start()]
                if declared.search(before) or re.search(r"(?:^|\n)\s*[:,]\s*$", before):
                    continue  # a declaration or a member's initialiser
                found.setdefault(start + match.start(), f"a call of {match.group(1)}")
    return sorted(found.items())


def main() -> int:
    bad = []
    sources = sorted(p for p in (ROOT / "bindings").rglob("*") if p.suffix in (".cpp", ".hpp"))
    for path in sources:
        relative = path.relative_to(ROOT).as_posix()
        if relative in GATE:
            continue
        code = blank(path.read_text())
        for offset, what in bypasses(code):
            line = code.count("\n", 0, offset) + 1
            bad.append(f"{relative}:{line}: {what}")
    for line in bad:
        print(line)
    if bad:
        print(f"{len(bad)} call(s) into Python bypass the gate (bindings/python_call.hpp)",
              file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
