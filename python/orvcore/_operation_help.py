"""What help() and inspect show for a driver operation called through the service by name.

The service cannot know which driver a call reaches before it is made (the serial number picks
it), so the text gathers what every driver class of the library offers under that name: the
drivers' own documentation, grouped where they agree, and one signature with the serial number
first where they all take the same parameters.
"""

import inspect
from typing import Any

from orvcore._signatures import signature_of

_SERIAL = inspect.Parameter("sn", inspect.Parameter.POSITIONAL_OR_KEYWORD)
_ANY_ARGUMENTS = inspect.Signature([
    _SERIAL,
    inspect.Parameter("args", inspect.Parameter.VAR_POSITIONAL),
    inspect.Parameter("kwargs", inspect.Parameter.VAR_KEYWORD),
])
_ROUTING = (
    "Called through the service: `sn`, the device's serial number, picks the initialised\n"
    "device whose driver runs the operation with the other arguments. The service answers\n"
    "ERROR_GET_SN for a missing or unknown serial number and ERROR_METHOD_NOT_FOUND when that\n"
    "driver lacks the operation.")


def _driver_classes() -> list[type]:
    from orvcore.qexdev.device import QEXDevType, getDevClassInfo

    classes: list[type] = []
    for dev_type in QEXDevType:
        module, name = getDevClassInfo(dev_type)
        cls = getattr(module, name)
        if cls not in classes:
            classes.append(cls)
    return classes


def _through_service(cls: type, name: str, operation: Any) -> inspect.Signature:
    """The operation's signature as the service takes it: the serial number in place of the
    driver the operation is bound to."""
    own = signature_of(operation)
    parameters = list(own.parameters.values())
    if not isinstance(inspect.getattr_static(cls, name), (staticmethod, classmethod)):
        parameters = parameters[1:]
    serial = _SERIAL
    if parameters and parameters[0].kind is inspect.Parameter.POSITIONAL_ONLY:
        serial = serial.replace(kind=inspect.Parameter.POSITIONAL_ONLY)
    return own.replace(parameters=[serial, *parameters])


def _body(name: str, operation: Any) -> str:
    """The operation's text without the parameter line a compiled operation starts with."""
    text = inspect.cleandoc(getattr(operation, "__doc__", None) or "")
    first, _, rest = text.partition("\n")
    if first.startswith(name + "("):
        text = rest.strip("\n")
    return text


def _offers(name: str) -> dict[tuple[str, str], tuple[inspect.Signature, list[str]]]:
    """The driver classes offering `name`, grouped by their signature (as text: defaults may
    be lists) and documentation."""
    groups: dict[tuple[str, str], tuple[inspect.Signature, list[str]]] = {}
    for cls in _driver_classes():
        operation = getattr(cls, name, None)
        if operation is None or not callable(operation) or isinstance(operation, type):
            continue
        try:
            taken = _through_service(cls, name, operation)
        except (ValueError, TypeError, SyntaxError):
            taken = _ANY_ARGUMENTS
        key = (str(taken), _body(name, operation))
        groups.setdefault(key, (taken, []))[1].append(cls.__name__)
    return groups


def doc(name: str) -> str:
    groups = _offers(name)
    if not groups:
        return (f"No driver class of the library offers an operation named {name!r}; a driver "
                f"whose command table holds {name!r} runs it as a command-table entry.\n\n"
                + _ROUTING)
    if len(groups) == 1:
        [((_, body), (_, classes))] = groups.items()
        return f"{body}\n\n{_ROUTING}\n\nOffered by: {', '.join(classes)}."
    parts = ["The drivers differ in this operation; the device's driver decides which runs."]
    for (shown, body), (_, classes) in groups.items():
        indented = "\n".join("    " + line if line else "" for line in body.splitlines())
        parts.append(f"{', '.join(classes)}:\n  {name}{shown}\n{indented}")
    parts.append(_ROUTING)
    return "\n\n".join(parts)


def signature(name: str) -> inspect.Signature:
    taken = {shown: sig for (shown, _), (sig, _) in _offers(name).items()}
    return next(iter(taken.values())) if len(taken) == 1 else _ANY_ARGUMENTS
