"""Lists the core's statics whose destructors would run when the process exits.

A process may end while its threads are inside the core, so no process-wide object of the
core may be destroyed at exit (a `Lasting<T>` never is; see docs/architecture.md). The
compiler registers such a destructor with `__cxa_atexit` where the object is made; this tool
reads the core's object files in a build tree (objdump's disassembly with relocations) and
names every function that does, except the standard library's own `std::ios_base::Init`
(which flushes `std::cout`).

    python3 tools/exit_destructors.py build/cpp     # exit status 1 when any is found
"""

import pathlib
import re
import subprocess
import sys

FUNCTION = re.compile(r"^[0-9a-f]+ <(.*)>:$")
RELOCATION = re.compile(r"R_X86_64_\w+\s+(.*?)(?:[-+]0x[0-9a-f]+)?$")
ALLOWED = {"std::ios_base::Init::~Init()"}


def registrations(obj: pathlib.Path):
    """(function, destructors it registers) for each function of `obj` calling __cxa_atexit."""
    listing = subprocess.run(["objdump", "-dr", "-C", "--no-show-raw-insn", str(obj)],
                             capture_output=True, text=True, check=True).stdout
    function, targets, found = None, [], []

    def close():
        if function and "__cxa_atexit" in targets:
            found.append((function, {t for t in targets if "~" in t or "__tcf" in t}))

    for line in listing.splitlines():
        if match := FUNCTION.match(line):
            close()
            function, targets = match.group(1), []
        elif match := RELOCATION.search(line.strip()):
            targets.append(match.group(1))
    close()
    return found


def main(build: str) -> int:
    objects = sorted(pathlib.Path(build).glob("**/orvcore.dir/src/**/*.o"))
    if not objects:
        print(f"no object files of the core under {build}", file=sys.stderr)
        return 2
    bad = []
    for obj in objects:
        for function, destructors in registrations(obj):
            if not destructors or not destructors <= ALLOWED:
                bad.append(f"{obj.name}: {function}: {', '.join(sorted(destructors)) or '?'}")
    for line in bad:
        print(line)
    if bad:
        print(f"{len(bad)} static(s) of the core are destroyed at exit: make them Lasting<T>",
              file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "build/cpp"))
