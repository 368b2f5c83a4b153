"""What each instrument shape of the reply tables costs a command: the TCP link's time per
command against the simulated instrument of each shape (tests/python/test_reply_shapes.py),
over loopback and over delayed paths between two network namespaces made for the run, with
the library's own pauses taken in real time. Also counts the answers that were another
command's and the failures, so a cost is never read without what it bought.

    unshare --net sh -c 'ip link set lo up && exec python bench/reply_shapes.py [--shape S]'

Needs root for the namespaces (the delayed paths are skipped without them). No goal: the
figures go to the notes on what each shape costs.
"""

import argparse
import logging
import os
import time

from orvcore.QEXCommService import _TCPConn
from orvcore.QEXUtils import RspType

from delayed_path import DelayedPath
from netns_guard import ENV, netns_id
from path_fixtures import DELAYS, LinkPath
from private_lan import NamespaceError
from reply_checks import TIMEOUT, exchange, unanswered_failures, wrong_answers
from tcp_instrument import Dialogue, TcpInstrument
from test_reply_shapes import ANSWERS, TCP_SHAPES


def one_shape(path, name, count):
    """(seconds per command, answers of another command, failures of answered commands)."""
    shapes, answers, rows, pause, unsolicited = TCP_SHAPES[name]
    answer, answer_to = ANSWERS[answers]
    commands = [f"Q {n}\r\n".encode() for n in range(min(rows, count))]
    sim = path.serve(lambda host: TcpInstrument(Dialogue(entries={"Q": answer}), host=host,
                                                shapes=shapes))
    with path.client_side():
        link = _TCPConn(sim.host, sim.port)
        assert link.initConnection()
        link.setConnTimeout(TIMEOUT)
        link.sendCmd("Q -1\r\n", RspType.RSP_STRING)  # past the window for a greeting
        start = time.perf_counter()
        outcomes, _ = exchange(link, commands, RspType.RSP_STRING, pause)
        took = (time.perf_counter() - start) / len(commands) - pause
        link.closeConnection()
    return (took, len(wrong_answers(outcomes, answer_to, unsolicited)),
            len(unanswered_failures(outcomes, commands, sim.answered)))


def paths(names, delayed):
    """name -> LinkPath; the delayed ones, where namespaces can be made, also in `delayed`."""
    made = {}
    for name in names:
        try:
            if DELAYS[name] is not None:
                delayed.append(DelayedPath(DELAYS[name]))
        except NamespaceError as err:
            print(f"{name}: skipped ({err})")
            continue
        made[name] = LinkPath(name, delayed[-1] if DELAYS[name] is not None else None)
    return made


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shape", action="append", help="a row of the table (default: all)")
    parser.add_argument("--count", type=int, default=20, help="commands per shape at most")
    parser.add_argument("--path", action="append", choices=list(DELAYS),
                        help="default: loopback and LAN")
    args = parser.parse_args()
    os.environ.setdefault(ENV, netns_id())
    logging.disable(logging.CRITICAL)  # what the link logs of each shape is the tables' concern
    delayed = []
    links = paths(args.path or ["loopback", "LAN"], delayed)
    print(f"ms per command (time-out {TIMEOUT * 1000:.0f} ms), answers of another command / "
          "failures of answered commands:")
    print(f"  {'shape':50s}" + "".join(f" {name:>22s}" for name in links))
    try:
        for name in args.shape or TCP_SHAPES:
            cells = []
            for path in links.values():
                took, wrong, failed = one_shape(path, name, args.count)
                path.close()
                cells.append(f"{took * 1000:9.2f} ms {wrong:3d} / {failed:3d}")
            print(f"  {name:50s}" + "".join(f" {cell:>22s}" for cell in cells), flush=True)
    finally:
        for path in delayed:
            path.close()


if __name__ == "__main__":
    main()
