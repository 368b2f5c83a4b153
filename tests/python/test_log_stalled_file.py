"""The library's log file on a FIFO that stops being read: the write that waits on it ends
at Ctrl-C with KeyboardInterrupt, as Python's FileHandler's does, a fork and a started
program meanwhile go on at once, and the lines the write had not got out are written, once
and in order, when the FIFO is read again."""

import textwrap

import pytest

from forking_hosts import run_script

# argv: how the records come: a Python record of the handler's, or an operation's records
# on the library's native route.
STALLED = textwrap.dedent('''
    import logging, os, signal, subprocess, sys, threading, time
    from orvcore.ORVCoreService import ORVCoreService
    from orvcore.QEXLogging import LogFileHandler

    how = sys.argv[1]
    os.makedirs("orv_core_log")
    fifo = "orv_core_log/orv_core.log"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # open, never read: the FIFO fills
    svc = ORVCoreService()  # the library's log file, on the FIFO
    handler = next(h for h in logging.getLogger().handlers if isinstance(h, LogFileHandler))
    stalled = threading.Event()

    def fork_and_start_a_program():
        stalled.wait()
        time.sleep(0.3)  # the main thread waits inside the write by now
        start = time.monotonic()
        subprocess.run(["true"], check=True)
        pid = os.fork()
        if pid == 0:
            os._exit(0)
        os.waitpid(pid, 0)
        print("fork and program", round(time.monotonic() - start, 2), flush=True)

    def ctrl_c():
        stalled.wait()
        time.sleep(1.0)
        print("Ctrl-C", flush=True)
        os.kill(os.getpid(), signal.SIGINT)

    for target in (fork_and_start_a_program, ctrl_c):
        threading.Thread(target=target, daemon=True).start()
    sent = []
    try:
        stalled.set()
        if how == "Python record":
            sent.append("x" * 300_000)
            logging.getLogger("user").error(sent[-1])
        else:
            for n in range(100_000):
                sent.append(f"Can not find sn: GONE-{n}")
                svc.DeInitDev(f"GONE-{n}")
        print("never stalled")
    except KeyboardInterrupt:
        print("KeyboardInterrupt", flush=True)
    # Read again: what was held back goes out with the next write.
    got = bytearray()
    flushed = threading.Event()
    threading.Thread(target=lambda: (handler.flush(), flushed.set()), daemon=True).start()
    while not flushed.is_set() or got[-1:] != b"\\n":
        try:
            got += os.read(reader, 1 << 16)
        except BlockingIOError:
            time.sleep(0.01)
    lines = got.decode().splitlines()
    at = {text: [i for i, line in enumerate(lines) if line.endswith(text)] for text in sent}
    found = [places[0] for places in at.values() if places]
    print("records", len(sent), "written", len(found), "in order", found == sorted(found),
          "once", all(len(places) <= 1 for places in at.values()))
''')


@pytest.mark.parametrize("how", ["Python record", "operation records"])
def test_ctrl_c_ends_a_write_on_a_stalled_fifo_and_a_fork_goes_on_meanwhile(tmp_path, how):
    code, out, err = run_script(STALLED, tmp_path, how, timeout=60)
    said = out.splitlines()
    assert code == 0, (code, out, err[-2000:])
    assert said[0].startswith("fork and program"), out
    assert float(said[0].split()[-1]) < 0.5, out  # not held until the Ctrl-C
    assert said[1:3] == ["Ctrl-C", "KeyboardInterrupt"], out
    records, written = int(said[3].split()[1]), int(said[3].split()[3])
    # Every record whose call returned, and the one the Ctrl-C came in, at most.
    assert records - 1 <= written <= records, out
    assert said[3].endswith("in order True once True"), out
