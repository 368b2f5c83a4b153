"""The slot module (up to four slots addressed as a bit mask) for the TCP instrument simulator
(tcp_instrument.py), on the dual-polarisation family's dialogue (trillcell.py).

Slot n is bit n - 1 of a mask. "INIT <mask>" answers the requested slots that are not fitted
(0: all came up); "TDD v,v,<mask>" sets the IC mode v of every slot of the mask ("TDD v" alone:
every slot); "QUERY_TDD <mask>" answers one IC mode value per slot of the mask, ascending
("QUERY_TDD" alone: all four). State lives in the instrument's value store:

    sim = TcpInstrument(slot_module.dialogue())
    slot_module.prepare(sim.values, fitted={1, 2, 4})   # slot 3 is not fitted
    sim.values["modes"]                                   # slot -> IC mode value
    sim.values["tdd_reply"] = "1,,2"                      # any reply text for "QUERY_TDD"

"SETBEAM", "PLO_FREQ_CTRL" and the relay words are the editions' (trillcell.edition_words);
"SETBEAM", "AMP_IC_CTRL", "TX_USER_ATT", "RX_USER_ATT" and "DISable_SLOT" keep their last
argument in `values["last"][word]` and answer `values["errors"][word]` when set, else 0.
"SET_REF_CONFIG n" keeps the reference source that "GET_REF_CONFIG" reports
(`values["ref"]`); "GET_LO_STATUS" answers the next code of `values["lo_script"]` (0 locked,
17 unlocked), then `values["lo_status"]` once the script is used up.
Any entry can be replaced (`sim.dialogue["INIT"] = Reply.refuse()`). Only the standard library
is used.
"""

from __future__ import annotations

from beamformer import integer
from tcp_instrument import Dialogue, Reply
import trillcell

SLOTS = (1, 2, 3, 4)


def mask_of(slots) -> int:
    return sum(1 << (slot - 1) for slot in set(slots))


def slots_of(mask: int) -> list[int]:
    return [slot for slot in SLOTS if mask & (1 << (slot - 1))]


def prepare(values: dict, fitted=SLOTS) -> dict:
    """Fills the store: which slots are fitted, every slot in STANDBY."""
    trillcell.prepare(values)
    values.setdefault("fitted", set(fitted))
    values.setdefault("modes", {slot: 0 for slot in SLOTS})
    values.setdefault("ref", 0)
    values.setdefault("lo_script", [])
    values.setdefault("lo_status", 0)
    return values


def _mask_argument(argument: str, default: int) -> int:
    return int(argument) if argument else default


def dialogue(fw: str = "1.0.3") -> Dialogue:
    def init(argument: str, state: dict) -> Reply:
        prepare(state)
        requested = _mask_argument(argument, 0)
        return integer(requested & ~mask_of(state["fitted"]))

    def set_modes(argument: str, state: dict) -> Reply:
        prepare(state)
        fields = [int(f) for f in argument.split(",")]
        mask = fields[2] if len(fields) == 3 else mask_of(SLOTS)
        for slot in slots_of(mask):
            state["modes"][slot] = fields[0]
        return integer(0)

    def query_modes(argument: str, state: dict) -> Reply:
        prepare(state)
        if state["tdd_reply"] is not None:
            return Reply.text(state["tdd_reply"])
        mask = _mask_argument(argument, mask_of(SLOTS))
        return Reply.text(",".join(str(state["modes"][s]) for s in slots_of(mask)))

    def set_ref(argument: str, state: dict) -> Reply:
        prepare(state)
        state["ref"] = int(argument)
        return integer(0)

    def lo_status(_argument: str, state: dict) -> Reply:
        prepare(state)
        script = state["lo_script"]
        return Reply.text(str(script.pop(0) if script else state["lo_status"]))

    kept = ("AMP_IC_CTRL", "TX_USER_ATT", "RX_USER_ATT", "DISable_SLOT")
    return Dialogue(trillcell.dialogue(fw), {
        **trillcell.edition_words(),
        **{word: trillcell.kept(word) for word in kept},
        "SET_REF_CONFIG": trillcell.handler("SET_REF_CONFIG", set_ref),
        "GET_REF_CONFIG": trillcell.handler(
            "GET_REF_CONFIG", lambda _a, s: Reply.text(str(prepare(s)["ref"]))),
        "GET_LO_STATUS": trillcell.handler("GET_LO_STATUS", lo_status),
        "INIT": trillcell.handler("INIT", init),
        "TDD": trillcell.handler("TDD", set_modes),
        "QUERY_TDD": trillcell.handler("QUERY_TDD", query_modes),
    })
