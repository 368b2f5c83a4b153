"""Parameter lists of compiled operations, for the callables offered in their place (a driver's
forwarders, the service's operations by name).

A compiled operation carries its parameters only in the first line of its text,
"name(self: T, a: object = None, *, b: int = 1) -> R", whose defaults are literals or, for
values without one, their repr in angle brackets ("<POLARIZATION.DUAL: 3>").
"""

import ast
import inspect
import re
from typing import Any

# "<POLARIZATION.DUAL: 3>" or "<object at 0x...>": the repr of a value no literal spells.
_BRACKETED_REPR = re.compile(r"<([^<>]*)>")


class _Shown:
    """A default known only by its text; shown as the value's name where it has one."""

    def __init__(self, text: str) -> None:
        name, colon, _ = text.partition(": ")
        dotted = all(part.isidentifier() for part in name.split("."))
        self._text = name if colon and dotted else f"<{text}>"

    def __repr__(self) -> str:
        return self._text


def signature_of(operation: Any) -> inspect.Signature:
    """The operation's own signature where inspect can read it, else the one its text gives."""
    try:
        return inspect.signature(operation)
    except ValueError:
        pass
    first_line = (operation.__doc__ or "").partition("\n")[0]
    _, opened, rest = first_line.partition("(")
    listed, closed, _ = rest.partition(") -> ")
    if not opened or not closed:
        raise ValueError("no parameter list in the documentation")
    shown: dict[str, _Shown] = {}

    def placeholder(match: re.Match[str]) -> str:
        name = f"_shown_{len(shown)}"
        shown[name] = _Shown(match.group(1))
        return name

    listed = _BRACKETED_REPR.sub(placeholder, listed)
    function = ast.parse(f"def _({listed}): pass").body[0]
    assert isinstance(function, ast.FunctionDef)
    header = function.args
    plain = header.args
    defaults: list[ast.expr | None] = [None] * (len(plain) - len(header.defaults))
    defaults += header.defaults
    return inspect.Signature(
        [_parameter(a, inspect.Parameter.POSITIONAL_OR_KEYWORD, d, shown)
         for a, d in zip(plain, defaults)]
        + [_parameter(a, inspect.Parameter.KEYWORD_ONLY, d, shown)
           for a, d in zip(header.kwonlyargs, header.kw_defaults)])


def _parameter(arg: ast.arg, kind: inspect._ParameterKind, default: ast.expr | None,
               shown: dict[str, _Shown]) -> inspect.Parameter:
    if default is None:
        return inspect.Parameter(arg.arg, kind)
    if isinstance(default, ast.Name) and default.id in shown:
        return inspect.Parameter(arg.arg, kind, default=shown[default.id])
    return inspect.Parameter(arg.arg, kind, default=ast.literal_eval(default))
