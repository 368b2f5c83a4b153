"""A saver held at one step of a save while others save the same table: a shim preloaded into
the saver's process stops it at the first call that matches ORV_TEST_HOLD ("call:name", the
name matched as the start of the last part of the call's path), and lets it go on once the
file "go" appears in ORV_TEST_HOLD_DIR. It writes "held" there when it stops. The table's
open is held after the kernel opened it, every other call before it runs. The variables are
read at each call, so a saver arms the hold once its table is loaded."""

import json
import os
import subprocess
import sys
import time
from pathlib import Path

from table_writers import beam_saver_script

SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int done;

static int matches(const char *call, const char *path) {
    const char *hold = getenv("ORV_TEST_HOLD");
    size_t n = strlen(call);
    if (done || !hold || strncmp(hold, call, n) != 0 || hold[n] != ':') return 0;
    if (!path) return 1;
    const char *last = strrchr(path, '/');
    last = last ? last + 1 : path;
    return strncmp(last, hold + n + 1, strlen(hold + n + 1)) == 0;
}

static void hold_here(void) {
    done = 1;
    char name[4096];
    const char *dir = getenv("ORV_TEST_HOLD_DIR");
    snprintf(name, sizeof name, "%s/held", dir);
    int (*real_open)(const char *, int, ...) = dlsym(RTLD_NEXT, "open");
    close(real_open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    snprintf(name, sizeof name, "%s/go", dir);
    struct stat st;
    struct timespec pause = {0, 1000000};
    for (int waited = 0; stat(name, &st) != 0 && waited < 30000; ++waited) nanosleep(&pause, 0);
}

int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    int (*real)(const char *, int, ...) = dlsym(RTLD_NEXT, "open");
    int fd = real(path, flags, mode);
    if (fd >= 0 && (flags & O_ACCMODE) == O_WRONLY && matches("open", path)) hold_here();
    return fd;
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) {
    if (matches("linkat", to)) hold_here();
    int (*real)(int, const char *, int, const char *, int) = dlsym(RTLD_NEXT, "linkat");
    return real(from_dir, from, to_dir, to, flags);
}

int renameat(int from_dir, const char *from, int to_dir, const char *to) {
    if (matches("renameat", to)) hold_here();
    int (*real)(int, const char *, int, const char *) = dlsym(RTLD_NEXT, "renameat");
    return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags) {
    if (matches("renameat2", to)) hold_here();
    int (*real)(int, const char *, int, const char *, unsigned) = dlsym(RTLD_NEXT, "renameat2");
    return real(from_dir, from, to_dir, to, flags);
}

int fsync(int fd) {
    if (matches("fsync", NULL)) hold_here();
    int (*real)(int) = dlsym(RTLD_NEXT, "fsync");
    return real(fd);
}

int fchown(int fd, uid_t owner, gid_t group) {
    if (matches("fchown", NULL)) hold_here();
    int (*real)(int, uid_t, gid_t) = dlsym(RTLD_NEXT, "fchown");
    return real(fd, owner, group);
}
"""

# Loads the table (of the kit given, if any), waits for the word, then saves a table of its
# own (a number of beams, each tagged) with the hold armed, and prints the answer.
HELD_SAVER = beam_saver_script("""
import json, os
tag, beams, hold, kit = sys.argv[3], int(sys.argv[4]), sys.argv[5], sys.argv[6]
if kit:
    m._load(28, kit)
table = dict(m._BeamTable, TX={str(i): beam(tag) for i in range(1, beams + 1)})
print("ready", flush=True)
sys.stdin.readline()
os.environ["ORV_TEST_HOLD"] = hold
answer = outcome(m._saveToBeamTableFile(new_table=table))
print(json.dumps([answer[0].value, answer[1]]))
""")


class HeldSaver:
    """A saver in a process of its own, with the shim, holding at `hold` once told to save."""

    def __init__(self, shim, files_dir, hold_dir, tag, beams, hold, kit="", as_user=(), env=None):
        env = dict(os.environ if env is None else env, LD_PRELOAD=str(shim),
                   ORV_TEST_HOLD_DIR=str(hold_dir))
        self.hold_dir = Path(hold_dir)
        self.process = subprocess.Popen(
            [*as_user, sys.executable, "-c", HELD_SAVER, str(files_dir.parent), str(files_dir),
             tag, str(beams), hold, kit],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True)
        assert self.process.stdout.readline() == "ready\n", self.process.stderr.read()

    def save_until_held(self):
        self.process.stdin.write("go\n")
        self.process.stdin.flush()
        deadline = time.monotonic() + 20
        while not (self.hold_dir / "held").exists():
            assert self.process.poll() is None, self.process.stderr.read()
            assert time.monotonic() < deadline, "the saver never reached its hold"
            time.sleep(0.001)

    def answer(self):
        (self.hold_dir / "go").touch()
        out, err = self.process.communicate(timeout=30)
        assert self.process.returncode == 0, err
        return tuple(json.loads(out.splitlines()[-1]))

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate()
