"""Where a stalled process waits, written before it is killed: each thread's kernel wait
channel and kernel stack, gdb's backtrace of every thread where gdb exists, and every thread's
Python stack (SIGABRT, which faulthandler answers with them). A kill alone shows nothing.

    python3 stall_report.py PID                        # that process and all below it
    python3 stall_report.py --limit SECONDS command...  # as timeout(1), reporting first

Nothing here needs the package or the stalled process's cooperation beyond faulthandler."""

import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

GDB_LIMIT = 30  # seconds: attaching to a process of many threads on a loaded machine is slow
ABORT_GRACE = 10  # seconds for faulthandler to write before the kill
TREE_GDB_LIMIT = 120  # seconds of gdb for a whole tree; the processes past it get their waits only


def _read(path):
    try:
        return Path(path).read_text(errors="replace").replace("\0", " ").strip()
    except OSError as e:
        return f"({e.strerror})"


def kernel_waits(pid):
    """Each thread's name, wait channel and kernel stack."""
    lines = [f"-- process {pid}: {_read(f'/proc/{pid}/cmdline')}"]
    try:
        tids = sorted(os.listdir(f"/proc/{pid}/task"), key=int)
    except OSError as e:
        return lines[0] + f"\n   (gone: {e.strerror})\n"
    for tid in tids:
        task = f"/proc/{pid}/task/{tid}"
        wchan = _read(f"{task}/wchan")
        lines.append(f"thread {tid} ({_read(f'{task}/comm')}) waits in "
                     f"{wchan if wchan not in ('', '0') else '(running)'}")
        lines += ["    " + line for line in _read(f"{task}/stack").splitlines()]
    return "\n".join(lines) + "\n"


def native_backtraces(pid):
    """gdb's `thread apply all bt`, bounded; a note where there is no gdb."""
    gdb = shutil.which("gdb")
    if gdb is None:
        return "(no gdb on this machine: no native backtraces)\n"
    try:
        done = subprocess.run([gdb, "-nx", "-batch", "-p", str(pid), "-ex", "thread apply all bt"],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              errors="replace", timeout=GDB_LIMIT)
    except subprocess.TimeoutExpired:
        return f"(gdb wrote no backtrace within {GDB_LIMIT} s)\n"
    return done.stdout or done.stderr[-2000:]


def report(pid, backtraces=True):
    return kernel_waits(pid) + (native_backtraces(pid) if backtraces else "")


def stop(process, out):
    """Writes where the stalled child `process` (a Popen) waits to `out`, has its faulthandler
    write every thread's Python stack (to the child's own stderr), then kills it."""
    out.write(report(process.pid))
    out.flush()
    process.send_signal(signal.SIGABRT)
    try:
        process.wait(ABORT_GRACE)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def process_tree(pid):
    """`pid` and every process below it, parents first."""
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            stat = _read(entry / "stat")
            # The parent follows the command name, which is in parentheses and may hold any.
            fields = stat[stat.rfind(")") + 2:].split()
            if len(fields) > 1:
                children.setdefault(int(fields[1]), []).append(int(entry.name))
    tree, todo = [], [pid]
    while todo:
        current = todo.pop(0)
        tree.append(current)
        todo += sorted(children.get(current, []))
    return tree


def is_python(pid):
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe")).startswith("python")
    except OSError:
        return False


def report_tree(pid, out):
    """Writes where `pid` and every process below it wait, then has the Python ones among
    them (pytest, the sweep: they run faulthandler) write their Python stacks."""
    tree = process_tree(pid)
    gdb_until = time.monotonic() + TREE_GDB_LIMIT
    for member in tree:
        out.write(report(member, backtraces=time.monotonic() < gdb_until))
        out.flush()
    for member in tree:
        if is_python(member):
            try:
                os.kill(member, signal.SIGABRT)
            except OSError:
                pass


def run_bounded(limit, command):
    """Runs `command` as `timeout` would (the end status, 124 past the limit, a TERM then a
    KILL 30 s later), but writes where it waits before the first signal."""
    # A handler, not SIG_IGN: the command starts with Ctrl-C's default answer even where this
    # program was started in the background, which ignores it; here it only waits for the end.
    signal.signal(signal.SIGINT, lambda *_: None)
    step, early = None, []

    def pass_on(signum, _):  # as timeout does: a TERM or a HUP is the step's too
        if step is None:
            early.append(signum)
        else:
            step.send_signal(signum)

    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, pass_on)
    step = subprocess.Popen(command)
    for signum in early:  # came while the step was being started
        step.send_signal(signum)
    try:
        status = step.wait(limit)
        return 128 - status if status < 0 else status  # a signal's end, as a shell tells it
    except subprocess.TimeoutExpired:
        pass
    sys.stderr.write(f"** no end after {limit} s: {' '.join(command)}; where it waits:\n")
    report_tree(step.pid, sys.stderr)
    for signal_, grace in ((None, ABORT_GRACE), (signal.SIGTERM, 30), (signal.SIGKILL, None)):
        if signal_ is not None:
            step.send_signal(signal_)
        try:
            step.wait(grace)
            break
        except subprocess.TimeoutExpired:
            pass
    return 124


def main(arguments):
    if arguments[0] == "--limit":
        return run_bounded(float(arguments[1]), arguments[2:])
    report_tree(int(arguments[0]), sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
