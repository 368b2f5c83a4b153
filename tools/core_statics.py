"""Lists the core's statics that break the rules for process-wide objects.

A process may end while its threads are inside the core, so no process-wide object of the
core may be destroyed at exit (a `Lasting<T>` or an `OnFirstUse<T>` never is); and a process
may fork while another thread makes one, so none may be made behind a guard of the
compiler's, which the child would find taken for good (an `OnFirstUse<T>` is made under the
fork's watch). See docs/architecture.md. The compiler registers a destructor with
`__cxa_atexit` and takes a function-local static's guard with `__cxa_guard_acquire`; this
tool reads the core's object files in a build tree (objdump's disassembly with relocations)
and names every function that calls either, except the standard library's own: the
`std::ios_base::Init` destructor (which flushes `std::cout`), and guards inside the standard
library's templates (a character `std::regex` works out once).

    python3 tools/core_statics.py build/cpp     # exit status 1 when any is found
"""

import pathlib
import re
import subprocess
import sys

FUNCTION = re.compile(r"^[0-9a-f]+ <(.*)>:$")
RELOCATION = re.compile(r"R_X86_64_\w+\s+(.*?)(?:[-+]0x[0-9a-f]+)?$")
ALLOWED_DESTRUCTORS = {"std::ios_base::Init::~Init()"}


def calls(obj: pathlib.Path):
    """(function, the symbols its relocations name) for each function of `obj`."""
    listing = subprocess.run(["objdump", "-dr", "-C", "--no-show-raw-insn", str(obj)],
                             capture_output=True, text=True, check=True).stdout
    function, targets = None, []
    for line in listing.splitlines():
        if match := FUNCTION.match(line):
            if function:
                yield function, targets
            function, targets = match.group(1), []
        elif match := RELOCATION.search(line.strip()):
            targets.append(match.group(1))
    if function:
        yield function, targets


def faults(obj: pathlib.Path):
    """What each function of `obj` does against the rules, as lines to print."""
    for function, targets in calls(obj):
        if "__cxa_atexit" in targets:
            destructors = {t for t in targets if "~" in t or "__tcf" in t}
            if not destructors or not destructors <= ALLOWED_DESTRUCTORS:
                shown = ", ".join(sorted(destructors)) or "?"
                yield f"{obj.name}: {function}: destroyed at exit: {shown}"
        if "__cxa_guard_acquire" in targets and not function.startswith("std::"):
            yield f"{obj.name}: {function}: a static made behind the compiler's guard"


def main(build: str) -> int:
    objects = sorted(pathlib.Path(build).glob("**/orvcore.dir/src/**/*.o"))
    if not objects:
        print(f"no object files of the core under {build}", file=sys.stderr)
        return 2
    bad = [line for obj in objects for line in faults(obj)]
    for line in bad:
        print(line)
    if bad:
        print(f"{len(bad)} static(s) of the core break the rules: make a function's an "
              "OnFirstUse<T>, a namespace's a Lasting<T>", file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "build/cpp"))
