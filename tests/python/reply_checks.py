"""What the link tests check of the outcomes of commands sent with distinct answers: that each
is the command's own or a failure of a command the instrument never answered, and that each
call ended within its bound."""

import time

from orvcore.QEXPublic import RetCode

from tcp_instrument import Reply

TIMEOUT = 0.2  # the links' reply time-out here: the late shapes wait past it
# The longest a TCP call may take here: three writes, each after a connect and the window for a
# greeting and each waiting out the time-out, and the wait a re-send owes before the first;
# doubled for a machine the test groups share.
TCP_CALL_BOUND = 2 * (3 * (TIMEOUT + 0.1 + 0.1) + TIMEOUT)


def tagged(command: bytes) -> Reply:
    """ "Q n" is answered "A n": every answer tells which command it belongs to."""
    return Reply.text("A " + command.split()[1].decode())


def wrong_answers(outcomes, answer_to, unsolicited=()):
    """The commands answered OK with another command's data: an OK answer is the command's
    own, or, where nothing tells it apart from an answer, an unsolicited line, alone or with
    the answer it came with."""
    def own(n, data):
        if not isinstance(data, str):
            return data == answer_to(n)
        lines = [line for line in data.splitlines() if line not in unsolicited]
        return data in unsolicited or lines == answer_to(n).splitlines()
    return [(n, ret.RetData) for n, ret in enumerate(outcomes)
            if ret.RetCode is RetCode.OK and not own(n, ret.RetData)]


def unanswered_failures(outcomes, commands, answered):
    """The commands that failed although the instrument answered them."""
    return [(n, ret.RetMsg) for n, ret in enumerate(outcomes)
            if ret.RetCode is not RetCode.OK and commands[n] in answered]


def over_bound(took, bound):
    """The calls (index, seconds) that took longer than `bound`."""
    return [(n, round(seconds, 3)) for n, seconds in enumerate(took) if seconds > bound]


def exchange(link, commands, rsp_type, pause=0.0):
    """Each command's outcome, and the seconds each call took."""
    outcomes, took = [], []
    for command in commands:
        start = time.monotonic()
        outcomes.append(link.sendCmd(command if isinstance(command, str) else command.decode(),
                                     rsp_type))
        took.append(time.monotonic() - start)
        time.sleep(pause)
    return outcomes, took
