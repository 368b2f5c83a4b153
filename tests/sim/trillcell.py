"""The dual-polarisation module's dialogue for the TCP instrument simulator
(tcp_instrument.py).

The module answers its firmware query, takes "INIT 0", reports its temperature-compensation
switch, keeps the IC mode each "TDD v[,...]" sets and reports it on "QUERY_TDD" as
"<n>,<name in lower case>", answers "QUERY_MODULE_CH_CONFIG 1|2" with the 26 register values
of TX or RX, and "STAT:OPER?" with its 16 status readings. "CH_MODULE_CTRL m,..." replaces
mode m's 26 registers, "COM_CH_IC_CTRL" and "ALL_COM_CH_CTRL" set one polarisation's common
step, and the beam-table lines "BEAM_PATTERN_STORE_TDBS_" / "_FBS_" are recorded as (word,
argument) in `values["beam_store"]`; each answers 0, or its `values["errors"]` entry. State
lives in the instrument's value store, so a test reads and changes it directly:

    sim = TcpInstrument(trillcell.dialogue())
    trillcell.prepare(sim.values)
    sim.values["mode"] = 2                      # the module is in RX
    sim.values["config"][1] = [0] * 26          # the TX registers
    sim.values["stat"] = "1,2,3"                # any reply text for "STAT:OPER?"
    sim.values["tdd_reply"] = "1,sleep"         # any reply text for "QUERY_TDD"
    sim.values["errors"]["INIT"] = 5            # "INIT 0" answers 5 from now on

`orbit_dialogue()` adds the 29.5 GHz module's words: "SETBEAM", "SWITCH_TR_POLAR_CHS",
"TEST_PWRIC_ALL" and "PLO_FREQ_CTRL" answer 0 and keep their last argument in
`values["last"][word]`; "Rel_TR v" sets the T/R relay (`values["relay"]`), which
"QUERY_TR_Rel_STatus?" reports as one byte.

A fault beyond these is a dialogue entry: `sim.dialogue["QUERY_TDD"] = Reply.refuse()`, or
`sim.refuse("QUERY_TDD")`. Integer replies go out as the module sends them: big-endian bytes.
Only the standard library is used.
"""

from __future__ import annotations

from beamformer import integer
from tcp_instrument import BASE_DIALOGUE, Dialogue, Reply, Stateful

IC_MODES = ("standby", "tx", "rx", "sleep")
# The status sample of the module's documentation: 73 reads as 80.84 degrees C.
DEFAULT_STAT = "2,4,4,3,2,3,3,4,73,0,1784,8,14,1800,398,716"
# Per IC mode value: the HORIZON block, then the VERTICAL one, each DISABLE x4, GAIN x4,
# COM_STEP, PHASE x4.
DEFAULT_CONFIG = {
    1: [0, 0, 0, 1, 3, 4, 5, 6, 7, 10, 20, 30, 40,
        0, 1, 0, 0, 2, 2, 2, 2, 9, 0, 16, 32, 48],
    2: [1, 0, 0, 0, 8, 8, 9, 9, 5, 63, 62, 61, 60,
        0, 0, 0, 0, 15, 14, 13, 12, 11, 1, 2, 3, 4],
}


# Where each polarisation's common step sits among a mode's 26 registers.
COM_STEP_AT = (8, 21)


def _module_control(argument: str, state: dict) -> Reply:
    """"CH_MODULE_CTRL m,<26 registers>": the mode's registers become the line's."""
    fields = [int(f) for f in argument.split(",")]
    mode, registers = fields[0], fields[1:]
    if mode not in state["config"] or len(registers) != len(state["config"][mode]):
        return Reply.refuse()
    state["config"][mode] = registers
    return integer(0)


def _common_step(argument: str, state: dict) -> Reply:
    """"COM_CH_IC_CTRL board,m,ab,step" and "ALL_COM_CH_CTRL m,ab,step": one common step."""
    mode, ab, step = (int(f) for f in argument.split(",")[-3:])
    state["config"][mode][COM_STEP_AT[ab]] = step
    return integer(0)


def _beam_store(word: str):
    """A beam-table line is only recorded, as (word, argument)."""
    def store(argument: str, state: dict) -> Reply:
        state["beam_store"].append((word, argument))
        return integer(0)
    return store


def prepare(values: dict) -> dict:
    """Fills an instrument's store with every key a test may change."""
    values.setdefault("beam_store", [])
    values.setdefault("mode", 0)
    values.setdefault("tdd_reply", None)
    values.setdefault("config", {m: list(v) for m, v in DEFAULT_CONFIG.items()})
    values.setdefault("stat", DEFAULT_STAT)
    values.setdefault("tc_switch", 0)
    values.setdefault("errors", {})
    values.setdefault("last", {})
    values.setdefault("relay", False)
    return values


def handler(word: str, answer) -> Stateful:
    """Answers `word` from the store: its set-up error when it has one, else `answer`."""
    def handle(_command: bytes, argument: str, values: dict) -> Reply:
        state = prepare(values)
        if word in state["errors"]:
            return integer(state["errors"][word])
        return answer(argument, state)
    return Stateful(handle)


def dialogue(fw: str = "1.0.3") -> Dialogue:
    """A module with one IC, starting in STANDBY."""

    def set_mode(argument: str, state: dict) -> Reply:
        state["mode"] = int(argument.split(",")[0])
        return integer(0)

    def query_mode(_argument: str, state: dict) -> Reply:
        if state["tdd_reply"] is not None:
            return Reply.text(state["tdd_reply"])
        return Reply.text("%d,%s" % (state["mode"], IC_MODES[state["mode"]]))

    def config(argument: str, state: dict) -> Reply:
        registers = state["config"].get(int(argument)) if argument.isdigit() else None
        if registers is None:
            return Reply.refuse()
        return Reply.text(",".join(str(v) for v in registers))

    return Dialogue(BASE_DIALOGUE, {
        "QUERY_FW_VERSION": handler("QUERY_FW_VERSION", lambda _a, _s: Reply.text(fw)),
        "INIT": handler("INIT", lambda _a, _s: integer(0)),
        "QUERY_TC_SWITCH": handler("QUERY_TC_SWITCH", lambda _a, s: integer(s["tc_switch"])),
        "TDD": handler("TDD", set_mode),
        "QUERY_TDD": handler("QUERY_TDD", query_mode),
        "QUERY_MODULE_CH_CONFIG": handler("QUERY_MODULE_CH_CONFIG", config),
        "STAT:OPER?": handler("STAT:OPER?", lambda _a, s: Reply.text(s["stat"])),
        "CH_MODULE_CTRL": handler("CH_MODULE_CTRL", _module_control),
        "COM_CH_IC_CTRL": handler("COM_CH_IC_CTRL", _common_step),
        "ALL_COM_CH_CTRL": handler("ALL_COM_CH_CTRL", _common_step),
        **{word: handler(word, _beam_store(word))
           for word in ("BEAM_PATTERN_STORE_TDBS_", "BEAM_PATTERN_STORE_FBS_")},
    })


def kept(word: str) -> Stateful:
    """Answers 0 and keeps the command's argument in `values["last"][word]`."""
    def answer(argument: str, state: dict) -> Reply:
        state["last"][word] = argument
        return integer(0)
    return handler(word, answer)


def _relay(argument: str, state: dict) -> Reply:
    state["relay"] = argument == "1"
    return integer(0)


def edition_words() -> dict:
    """The words both editions have: beam, LO frequency and the T/R relay that serves as their
    fast parallel mode."""
    return {
        "SETBEAM": kept("SETBEAM"),
        "PLO_FREQ_CTRL": kept("PLO_FREQ_CTRL"),
        "Rel_TR": handler("Rel_TR", _relay),
        "QUERY_TR_Rel_STatus?": handler(
            "QUERY_TR_Rel_STatus?", lambda _a, s: Reply(data=bytes([int(s["relay"])]))),
    }


def orbit_dialogue(fw: str = "1.0.3") -> Dialogue:
    """The 29.5 GHz module: the family's words, the editions' words, its channel switch and
    its power groups."""
    return Dialogue(dialogue(fw), {
        **edition_words(),
        "SWITCH_TR_POLAR_CHS": kept("SWITCH_TR_POLAR_CHS"),
        "TEST_PWRIC_ALL": kept("TEST_PWRIC_ALL"),
    })
