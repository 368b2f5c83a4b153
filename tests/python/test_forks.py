"""A process forked while the library is in use: from a host's callback or the application's
link inside an operation, from a pool beside threads driving an instrument, beside a serial
port the parent reopens. The child uses the library as a fresh process would, the parent goes
on undisturbed, and the log file holds each record once."""

import textwrap

import pytest

from forking_hosts import MODES, run_script

# The child's next operation, DeInitDev and the service's deletion after a fork in an
# operation's command; the parent waits for the child there, so that the child runs while
# the parent's thread holds the device, as the parent's own thread did at the fork.
FORK_IN_OPERATION = textwrap.dedent('''
    import os, sys
    from orvcore.QEXPublic import RetCode
    from forking_hosts import SN, service

    parent = os.getpid()
    armed = False

    def fork_in_operation():
        global armed
        if armed:
            armed = False
            pid = os.fork()
            if pid:
                print("child", os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))

    svc = service(sys.argv[1], fork_in_operation)
    armed = True
    first = svc.getLoFreq(SN)
    if os.getpid() != parent:
        results = [first, svc.getLoFreq(SN), svc.DeInitDev(SN)]
        del svc
        sys.exit(0 if all(r.RetCode is RetCode.OK for r in results) else 3)
    print("parent", first.RetCode.name, svc.getLoFreq(SN).RetCode.name,
          svc.DeInitDev(SN).RetCode.name)
''')


@pytest.mark.parametrize("mode", MODES)
def test_a_child_forked_inside_an_operation_uses_the_device_and_lets_it_go(tmp_path, mode):
    code, out, err = run_script(FORK_IN_OPERATION, tmp_path, mode)
    assert (code, out.split()) == (0, ["child", "0", "parent", "OK", "OK", "OK"]), err[-800:]


# A pool's workers each use the service they inherited while three threads of the parent keep
# calling it, each time through its own new operation; the parent's threads go on meanwhile.
POOL_BESIDE_BUSY_THREADS = textwrap.dedent('''
    import multiprocessing, sys, threading
    from orvcore.QEXPublic import RetCode
    from forking_hosts import SN, service

    svc = service(sys.argv[1])
    stop = threading.Event()

    def busy():
        while not stop.is_set():
            assert svc.getLoFreq(SN).RetCode is RetCode.OK

    def in_worker(round):
        ok = all(svc.getLoFreq(SN).RetCode is RetCode.OK for _ in range(5))
        return ok and svc.DeInitDev(SN).RetCode is RetCode.OK

    threads = [threading.Thread(target=busy) for _ in range(3)]
    for thread in threads:
        thread.start()
    try:
        for _ in range(4):
            # A fresh pool each round: its workers are forked while the threads are busy.
            with multiprocessing.get_context("fork").Pool(3, maxtasksperchild=1) as pool:
                print(sum(pool.map(in_worker, range(6))))
    finally:
        stop.set()
        for thread in threads:
            thread.join()
    print("parent", svc.getLoFreq(SN).RetCode.name)
''')


@pytest.mark.parametrize("mode", MODES)
def test_pool_workers_forked_beside_busy_threads_use_the_service(tmp_path, mode):
    code, out, err = run_script(POOL_BESIDE_BUSY_THREADS, tmp_path, mode)
    assert (code, out.split()) == (0, ["6", "6", "6", "6", "parent", "OK"]), err[-800:]


# The serial link reopened, as the detector's restart does, while a pool forked after the
# port was opened still lives.
SERIAL_RESTART_BESIDE_A_POOL = textwrap.dedent('''
    import multiprocessing
    from orvcore.QEXCommService import _ComPortConn
    from serial_detector import SerialDetector

    with SerialDetector() as detector:
        link = _ComPortConn(detector.port)
        assert link.initConnection()
        with multiprocessing.get_context("fork").Pool(2) as pool:
            pool.map(abs, range(4))
            link.closeConnection()
            print("reopened", link.initConnection())
            other = _ComPortConn(detector.port)
            print("another opener", other.initConnection())
            link.closeConnection()
''')


def test_a_serial_port_reopens_beside_a_pool_forked_while_it_was_open(tmp_path):
    code, out, err = run_script(SERIAL_RESTART_BESIDE_A_POOL, tmp_path)
    # Locked again by the reopening: nobody else may open it meanwhile.
    assert (code, out.split()) == (0, ["reopened", "True", "another", "opener", "False"]), \
        err[-800:]


# A Python subclass of the TCP link forks on the second command of an operation, after the
# first one's "[CMD][SEND]" line was made; the child leaves at once by sys.exit, through the
# operation, as a worker of the application would.
LOG_AFTER_A_FORK = textwrap.dedent('''
    import os, sys
    from orvcore.ORVCoreService import ORVCoreService
    from orvcore.QEXCommService import _TCPConn
    from orvcore.qexdev.DevQuarnCora import QuarnCora
    from orvcore.qexdev.device import QEXDevType
    from quarncora import QuarnCoraSim
    from forking_hosts import SN

    class ForkingLink(_TCPConn):
        commands = 0

        def sendCmd(self, cmd, rspType=None, user_delay=0.01):
            self.commands += 1
            if self.commands == 2:
                pid = os.fork()
                if pid == 0:
                    sys.exit(0)
                os.waitpid(pid, 0)
            return super().sendCmd(cmd, rspType, user_delay)

    ORVCoreService()  # the library's log file
    with QuarnCoraSim() as sim:
        link = ForkingLink(sim.host)
        link.initConnection()
        driver = QuarnCora(SN, sim.host, int(QEXDevType.DEV_QUARNCORA), link)
        for _ in range(3):
            link.commands = 0
            print(driver.getRefSource().RetCode.name)
        print(len(sim.lines))
''')


def test_records_made_before_a_fork_inside_an_operation_are_written_once(tmp_path):
    code, out, err = run_script(LOG_AFTER_A_FORK, tmp_path)
    assert (code, out.split()[:3]) == (0, ["OK"] * 3), err[-800:]
    log = (tmp_path / "orv_core_log" / "orv_core.log").read_text(encoding="utf-8")
    assert log.count("[CMD][SEND]") == int(out.split()[3]), log
