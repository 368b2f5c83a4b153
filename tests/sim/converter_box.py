"""The LAN up/down converter box on loopback, for its driver's tests, the main job and the
benchmark.

A stateful box behind tcp_instrument.TcpInstrument: one handler per command word. It reports
its versions, serial number, MAC and static IP; takes the UD frequency in kHz as "FREQ <kHz>"
(firmware after 2.1.3) or as "UDFREQ <ud> RFFREQ <rf> IFFREQ <if>" (firmware up to 2.1.3),
answering "<kHz>,<status>", and reports it on "QUERYFREQ?" (new firmware only); keeps its
nine state digits (PLO lock, CH1, CH2, OUT_10M, OUT_100M, SOURCE_100M, LED_100M, PWR_5V,
PWR_9V), which "UDGETSTATE" reports and "UDSETSTATE <nine digits>" sets, each answer the
digits followed by the status; takes "RESET_STATIC_IP", "RESET_STATIC_IP_REBOOT" and
"REBOOT" (which it leaves unanswered, as a box that restarts).

Switches, plain attributes a test sets:
    box.fw = "2.1.3"            # the firmware version, which picks the frequency command
    box.status = 52             # the status (a RetCode value) ending state and frequency replies
    box.plo_unlocked_reads = 3  # the next reads of "UDGETSTATE" find the PLO unlocked, then it
                                # locks; None: it never locks
    box.replies["UDGETSTATE"] = "12x4"   # a bad reply: this text instead of the word's answer
    box.refuse("QUERYFWV?")     # the 0xFF refusal for one word
    box.close_on("QUERYFREQ?")  # the box closes the connection instead of answering the word
A word the box does not know, a frequency that is no integer or a state that is not nine
digits is refused with 0xFF. ``lines`` logs every line received, in order.

Run through tcp_instrument.py as "--family box --fw 3.1.0".
"""

from __future__ import annotations

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from tcp_instrument import SILENT, Dialogue, Reply, WordInstrument, attribute_query  # noqa: E402

REFUSED = Reply.refuse()
LAST_THREE_FREQ_FW = (2, 1, 3)
# PLO lock, CH1, CH2, OUT_10M, OUT_100M, SOURCE_100M, LED_100M, PWR_5V, PWR_9V
DEFAULT_ITEMS = [1, 1, 1, 0, 0, 0, 1, 0, 0]


def _version(text: str) -> tuple[int, ...]:
    return tuple(int(p) if p.isdigit() else 0 for p in text.replace("v", "").split("."))


def _text(value: str) -> Reply:
    return Reply.text(value, "\n")


class ConverterBox(WordInstrument):
    """One simulated box; use as a context manager or start()/stop()."""

    def __init__(self, fw: str = "3.1.0", host: str | None = None, serve: bool = True):
        self.fw = fw
        self.hw = "1.0.0"
        self.sn = "UDB-0001"
        self.mac = "00:11:22:33:44:66"
        self.static_ip = "192.168.100.120"
        self.status = 0
        self.plo_unlocked_reads: int | None = 0
        self.items = list(DEFAULT_ITEMS)
        self.ud_freq = 0
        self.state_reads = 0
        self.resets: list[str] = []
        self.reboots = 0
        self.replies: dict[str, str] = {}
        super().__init__(host, serve)

    def words(self) -> list[str]:
        with self._lock:
            return [line.split(" ")[0] for line in self.lines]

    def state_string(self) -> str:
        return "".join(str(v) for v in self.items) + str(self.status)

    # -- the box ---------------------------------------------------------------------------

    def answer(self, word: str, reply: Reply) -> Reply:
        if word in self.replies and reply is not SILENT:
            return _text(self.replies[word])
        return reply

    def _old_firmware(self) -> bool:
        return _version(self.fw) <= LAST_THREE_FREQ_FW

    def _frequency_set(self, khz: str) -> Reply:
        if not khz.lstrip("-").isdigit():
            return REFUSED
        self.ud_freq = int(khz)
        return _text("%d,%d" % (self.ud_freq, self.status))

    def _freq(self, argument: str) -> Reply:
        return REFUSED if self._old_firmware() else self._frequency_set(argument)

    def _three_freq(self, argument: str) -> Reply:
        fields = argument.split(" ")
        if not self._old_firmware() or len(fields) != 5 or fields[1::2] != ["RFFREQ", "IFFREQ"]:
            return REFUSED
        return self._frequency_set(fields[0])

    def _query_freq(self, _argument: str) -> Reply:
        return REFUSED if self._old_firmware() else _text(str(self.ud_freq))

    def _get_state(self, _argument: str) -> Reply:
        self.state_reads += 1
        locked = self.plo_unlocked_reads is not None and self.plo_unlocked_reads <= 0
        if self.plo_unlocked_reads:
            self.plo_unlocked_reads -= 1
        self.items[0] = 1 if locked else 0
        return _text(self.state_string())

    def _set_state(self, argument: str) -> Reply:
        if len(argument) != len(self.items) or not argument.isdigit():
            return REFUSED
        # The PLO digit is the box's own report; the others are switches.
        self.items[1:] = [int(c) for c in argument[1:]]
        return _text(self.state_string())

    def _reboot(self, _argument: str) -> Reply:
        self.reboots += 1
        return SILENT


def _reset(word: str, reboots: bool):
    def handle(box: ConverterBox, _argument: str) -> Reply:
        box.resets.append(word)
        box.reboots += reboots
        return _text("OK")
    return handle


ConverterBox.handlers = {
    "QUERYFWV?": attribute_query("fw", "\n"),
    "QUERYHWV?": attribute_query("hw", "\n"),
    "QUERYSN?": attribute_query("sn", "\n"),
    "QUERYMAC?": attribute_query("mac", "\n"),
    "QUERY_STATIC_IP": attribute_query("static_ip", "\n"),
    "RESET_STATIC_IP": _reset("RESET_STATIC_IP", False),
    "RESET_STATIC_IP_REBOOT": _reset("RESET_STATIC_IP_REBOOT", True),
    "REBOOT": ConverterBox._reboot,
    "FREQ": ConverterBox._freq,
    "UDFREQ": ConverterBox._three_freq,
    "QUERYFREQ?": ConverterBox._query_freq,
    "UDGETSTATE": ConverterBox._get_state,
    "UDSETSTATE": ConverterBox._set_state,
}


def dialogue(fw: str = "3.1.0") -> Dialogue:
    """A box's dialogue, for tcp_instrument.py run as a program ("--family box")."""
    return ConverterBox(fw=fw, serve=False).dialogue()
