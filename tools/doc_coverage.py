"""Counts how many public classes and operations of the installed orvcore package say more in
their docstring than the signature pybind11 writes.

    python tools/doc_coverage.py            # one line: documented: N of M ... (P %)
    python tools/doc_coverage.py --missing  # and the undocumented ones, one per line

It reads the package a Python has installed: run by a Python without it (the system's), it
runs itself again under the clone's .venv, where scripts/setup.sh installs it.

A name is public when it does not start with "_", in a module whose own name has no part
starting with "_", plus the underscore-named links and scanners that applications construct
themselves. Each class's own members are counted once, in the class that defines them.
"""

import argparse
import enum
import importlib
import inspect
import os
import pkgutil
import re
import sys
from pathlib import Path

PACKAGE = "orvcore"
CLONE_VENV = Path(__file__).resolve().parents[1] / ".venv"

# Underscore-named classes that applications construct directly.
PUBLIC_DESPITE_UNDERSCORE = {
    "orvcore.QEXCommService": ("_TCPConn", "_ComPortConn", "_USBConn", "_webConn",
                               "_LANScanner", "_ComPortScanner", "_USBScanner"),
}

# What the host generates when a class or member has no docstring of its own.
_GENERATED_LINE = re.compile(r"^(\d+\. )?[\w.]+\(.*\)( -> .+)?$")
_GENERATED_TEXTS = {"Overloaded function.", "An enumeration.", "Alias for field number"}


def public_modules():
    """The package's public modules, driver modules included, imported, by name."""
    package = importlib.import_module(PACKAGE)
    names = {PACKAGE}
    for info in pkgutil.walk_packages(package.__path__, PACKAGE + "."):
        if not any(part.startswith("_") for part in info.name.split(".")):
            names.add(info.name)
    modules = {name: importlib.import_module(name) for name in sorted(names)}
    # Driver modules live in the native library and are registered by orvcore.qexdev.
    for name, module in sorted(sys.modules.items()):
        parts = name.split(".")
        if parts[0] == PACKAGE and not any(p.startswith("_") for p in parts):
            modules.setdefault(name, module)
    return dict(sorted(modules.items()))


def says_more_than_signature(doc):
    """Whether a docstring holds text besides generated signature lines."""
    if not doc:
        return False
    for line in doc.splitlines():
        line = line.strip()
        if not line or _GENERATED_LINE.match(line):
            continue
        if any(line.startswith(text) for text in _GENERATED_TEXTS):
            continue
        return True
    return False


def is_package_object(obj):
    return (getattr(obj, "__module__", None) or "").split(".")[0] == PACKAGE


def is_operation(value):
    """Operations and properties; constants and nested data are not counted."""
    if isinstance(value, (staticmethod, classmethod, property)):
        return True
    if type(value).__name__ in ("instancemethod", "_tuplegetter"):
        return True
    return inspect.isroutine(value) or inspect.isdatadescriptor(value)


def own_doc(obj):
    """The object's own docstring, not one inherited from a base class."""
    if isinstance(obj, type):
        return obj.__dict__.get("__doc__")
    if isinstance(obj, (staticmethod, classmethod)):
        return obj.__func__.__doc__
    return getattr(obj, "__doc__", None)


def class_members(cls):
    for name, value in vars(cls).items():
        if name.startswith("_") or isinstance(value, cls) and issubclass(cls, enum.Enum):
            continue
        if is_operation(value):
            yield name, value


def public_names(module):
    extra = PUBLIC_DESPITE_UNDERSCORE.get(module.__name__, ())
    for name in sorted(vars(module)):
        if not name.startswith("_") or name in extra:
            yield name, getattr(module, name)


def home_module(obj, name, holders):
    """The public module an object is counted under: where it is defined, else the one that
    exports it by name, else the first that holds it."""
    for module in holders:
        if module.__name__ == obj.__module__:
            return module
    for module in holders:
        if name in getattr(module, "__all__", ()):
            return module
    return holders[0]


def collect():
    """(qualified name, documented) of every public class and operation, each once."""
    holders = {}
    for module in public_modules().values():
        for name, obj in public_names(module):
            if is_package_object(obj) and (isinstance(obj, type) or callable(obj)):
                holders.setdefault(id(obj), (obj, name, []))[2].append(module)
    entries = []
    for obj, name, modules in holders.values():
        qualified = f"{home_module(obj, name, modules).__name__}.{name}"
        entries.append((qualified, says_more_than_signature(own_doc(obj))))
        if isinstance(obj, type):
            for member_name, member in class_members(obj):
                entries.append((f"{qualified}.{member_name}",
                                says_more_than_signature(own_doc(member))))
    return sorted(entries)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--missing", action="store_true", help="list the undocumented names")
    args = parser.parse_args(argv)
    entries = collect()
    documented = sum(1 for _, ok in entries if ok)
    total = len(entries)
    share = 100.0 * documented / total if total else 100.0
    print(f"documented: {documented} of {total} public classes and operations ({share:.1f} %)")
    if args.missing:
        for name, ok in entries:
            if not ok:
                print(f"  {name}")
    return 0


def run_where_the_package_is():
    """Runs this again under the clone's venv when this Python has no package; ends with a
    message when neither has it."""
    try:
        importlib.import_module(PACKAGE)
        return
    except ImportError as e:
        missing = e
    venv_python = CLONE_VENV / "bin" / "python"
    if Path(sys.prefix).resolve() != CLONE_VENV and venv_python.exists():
        os.execv(venv_python, [str(venv_python), __file__, *sys.argv[1:]])
    sys.exit(f"{PACKAGE} cannot be imported by {sys.executable} ({missing}): build it with "
             f"scripts/setup.sh, or run this with the Python that has it installed")


if __name__ == "__main__":
    run_where_the_package_is()
    sys.exit(main())
