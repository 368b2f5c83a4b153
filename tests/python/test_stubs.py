"""The package's type stubs: one for every public module, with the module's enum values."""

import ast
import enum
import importlib
from pathlib import Path

import orvcore
import orvcore.qexdev  # publishes the driver modules

PACKAGE = Path(orvcore.__file__).parent


def module_of(stub: Path):
    parts = stub.relative_to(PACKAGE.parent).with_suffix("").parts
    return importlib.import_module(".".join(parts[:-1] if parts[-1] == "__init__" else parts))


def test_every_public_module_has_a_stub():
    # The type checker cannot check what has no stub: a module without one is typed Any.
    python_modules = {p.relative_to(PACKAGE).with_suffix("") for p in PACKAGE.rglob("*.py")
                      if p.name != "__main__.py"}
    driver_modules = {Path("qexdev", name) for name in orvcore.qexdev._driver_modules}
    stubs = {p.relative_to(PACKAGE).with_suffix("") for p in PACKAGE.rglob("*.pyi")}
    public = {m for m in python_modules | driver_modules
              if not any(part.startswith("_") and part != "__init__" for part in m.parts)}
    assert public - stubs == set()


def stub_enum_classes():
    """(runtime enum, its stub's class) for every enum the package's stubs declare."""
    for stub in sorted(PACKAGE.rglob("*.pyi")):
        module = module_of(stub)
        for node in ast.walk(ast.parse(stub.read_text())):
            runtime = getattr(module, getattr(node, "name", ""), None)
            if isinstance(node, ast.ClassDef) and isinstance(runtime, enum.EnumMeta):
                yield runtime, node


def test_stubs_list_the_runtime_enums():
    # stubtest compares the members' names, not their values.
    checked = 0
    for runtime, node in stub_enum_classes():
        declared = {t.targets[0].id: ast.literal_eval(t.value)
                    for t in node.body if isinstance(t, ast.Assign)}
        assert declared == {name: member.value for name, member in runtime.__members__.items()}, \
            runtime.__qualname__
        checked += 1
    assert checked > 30
