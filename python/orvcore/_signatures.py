"""Parameter lists of compiled operations, for the forwarders a driver offers in their place.

A compiled operation carries its parameters only in the first line of its text,
"name(self: T, a: object = None, *, b: int = 1) -> R", whose defaults are literals.
"""

import ast
import inspect
from typing import Any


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
    function = ast.parse(f"def _({listed}): pass").body[0]
    assert isinstance(function, ast.FunctionDef)
    header = function.args
    plain = header.args
    defaults: list[ast.expr | None] = [None] * (len(plain) - len(header.defaults))
    defaults += header.defaults
    return inspect.Signature(
        [_parameter(a, inspect.Parameter.POSITIONAL_OR_KEYWORD, d) for a, d in zip(plain, defaults)]
        + [_parameter(a, inspect.Parameter.KEYWORD_ONLY, d)
           for a, d in zip(header.kwonlyargs, header.kw_defaults)])


def _parameter(arg: ast.arg, kind: inspect._ParameterKind,
               default: ast.expr | None) -> inspect.Parameter:
    if default is None:
        return inspect.Parameter(arg.arg, kind)
    return inspect.Parameter(arg.arg, kind, default=ast.literal_eval(default))
