"""The beamformer family's dialogue for the TCP instrument simulator (tcp_instrument.py).

A beamformer answers its identity queries, takes "INIT 0", reports whether it compensates
temperature by itself ("QUERY_TC_SWITCH") and keeps the TC steps each "TC_MODULE_CTRL_"
line writes for its chain, which "QUERY_TC_PARAMS" reads back, chains in order. State lives
in the instrument's value store (`sim.values`), so a test reads and changes it directly:

    sim = TcpInstrument(beamformer.dialogue(fw="1.2.9", chains=1))
    beamformer.prepare(sim.values)
    sim.values["tc_switch"] = 1            # the instrument compensates by itself
    sim.values["errors"]["INIT"] = 5       # "INIT 0" answers 5 from now on
    sim.values["last"]["TC_MODULE_CTRL_"]  # the last TC line received
    sim.values["adc"][0] = [700, 701]      # chain 0's temperature ADC values, one per IC
    sim.values["readback_count"] = 6       # every read-back reply carries six values
    sim.values["dump"] = {"data": b"log", "end": "close"}  # the log, then a closed link
    sim.values["live"][0]                  # chain 0's live line: {"mode": 1, "values": [...]}
    sim.values["chain_errors"][1] = 4      # chain 1's live lines answer 4 (not stored)
    sim.values["fast_beam"], sim.values["ext_spi"]  # 0 or 1, as the switch lines set them
    sim.values["store_errors"][(2, 4)] = 3  # RX storage index 4 answers 3 (not stored)
    sim.values["drop"] = "ExternalSPI:EN_"  # that word closes the link instead of answering
    sim.values["beams"][(1, 0, 2)]         # beam memory: {"TDBS": [...], "FBS": [...]}

"MODULE_READBACK:M<n>" answers five values per IC of chain n: its ADC value from "adc", then
the power-detector readings 3, 4, 5, 6. "DUMP_LOG 127" streams "dump"'s bytes, then falls
silent ("end": "silent"), closes the link ("close") or sends them again without end
("endless").

Integer replies go out as the instrument sends them: the number in big-endian bytes.
Only the standard library is used.
"""

from __future__ import annotations

from tcp_instrument import BASE_DIALOGUE, DROP, Dialogue, Reply, Stateful

DEFAULT_STEPS = "8,6,2,11"
DEFAULT_ADC = 512
POWER_DETECTORS = (3, 4, 5, 6)
MAX_CHAINS = 8


def integer(value: int) -> Reply:
    """An integer reply: the value in big-endian bytes, at least one."""
    return Reply(data=value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big"))


def _state(values: dict, chains: int, steps: str, ics: int = 1) -> dict:
    """The store with every key a test may not have set yet."""
    values.setdefault("tc", {c: steps for c in range(chains)})
    values.setdefault("adc", {c: [DEFAULT_ADC] * ics for c in range(chains)})
    values.setdefault("readback_count", None)
    values.setdefault("dump", {"data": b"", "end": "silent"})
    values.setdefault("tc_switch", 0)
    values.setdefault("errors", {})
    values.setdefault("last", {})
    values.setdefault("tdd", None)
    values.setdefault("live", {})
    values.setdefault("chain_errors", {})
    values.setdefault("fast_beam", 0)
    values.setdefault("ext_spi", 0)
    values.setdefault("store_errors", {})
    values.setdefault("drop", None)
    values.setdefault("beams", {})
    return values


def prepare(values: dict, chains: int = 1, steps: str = DEFAULT_STEPS, ics: int = 1) -> dict:
    """Fills an instrument's store before its first command, for a test to change."""
    return _state(values, chains, steps, ics)


def dialogue(fw: str = "1.2.11", hw: str = "HW-1.0", mac: str = "00:11:22:33:44:55",
             chains: int = 1, steps: str = DEFAULT_STEPS, ics: int = 1) -> Dialogue:
    """A beamformer with `chains` control chains of `ics` ICs, each chain starting with the
    steps `steps` (the whole chain's text, four numbers per IC)."""

    def remembered(word: str, reply):
        # Records the line, then answers the word's set-up error or the normal reply.
        def handle(command: bytes, argument: str, values: dict) -> Reply:
            state = _state(values, chains, steps, ics)
            state["last"][word] = command.rstrip(b"\r\n").decode("utf-8", "replace")
            if state["drop"] == word:
                return DROP
            if word in state["errors"]:
                return integer(state["errors"][word])
            return reply(argument, state)
        return Stateful(handle)

    def tc_write(argument: str, state: dict) -> Reply:
        fields = argument.split(",")
        state["tc"][int(fields[1])] = ",".join(fields[2:])
        return integer(0)

    def tdd(argument: str, state: dict) -> Reply:
        state["tdd"] = argument
        return integer(0)

    def live(argument: str, state: dict) -> Reply:
        # One polarisation: "n,mode,chain" then 13 values per IC; two: "mode" then 26 per IC
        # (and the chain is 0, the only one those modules have).
        fields = [int(f) for f in argument.split(",")]
        chain = fields[2] if len(fields) % 13 == 3 else 0
        if chain in state["chain_errors"]:
            return integer(state["chain_errors"][chain])
        if len(fields) % 13 == 3:
            state["live"][chain] = {"mode": fields[1], "values": fields[3:]}
        else:
            state["live"][0] = {"mode": fields[0], "values": fields[1:]}
        return integer(0)

    def switch(key: str):
        # "FAST_BEAM_MODE_ 1" turns both IC switches (TDBS, FBS) on; "ExternalSPI:EN_ 1" the SPI.
        def handle(argument: str, state: dict) -> Reply:
            state[key] = int(argument)
            return integer(0)
        return handle

    def store(part: str):
        def handle(argument: str, state: dict) -> Reply:
            mode, chain, index, *values = (int(f) for f in argument.split(","))
            if (mode, index) in state["store_errors"]:
                return integer(state["store_errors"][(mode, index)])
            state["beams"].setdefault((mode, chain, index), {})[part] = values
            return integer(0)
        return handle

    def tc_read(_argument: str, state: dict) -> Reply:
        return Reply.text(",".join(state["tc"][c] for c in sorted(state["tc"])))

    def readback(chain: int):
        def answer(_argument: str, state: dict) -> Reply:
            values = [v for adc in state["adc"].get(chain, []) for v in (adc, *POWER_DETECTORS)]
            count = state["readback_count"]
            if count is not None:  # cut short, or padded with readings of 7
                values = (values + [7] * count)[:count]
            return Reply.text(",".join(str(v) for v in values))
        return remembered("MODULE_READBACK", answer)

    def dump_log(_argument: str, state: dict) -> Reply:
        dump = state["dump"]
        reply = Reply(data=dump["data"])
        if dump["end"] == "close":
            return reply.dropped_after()
        return reply.repeated() if dump["end"] == "endless" else reply

    readbacks = {f"MODULE_READBACK:M{c}": readback(c) for c in range(MAX_CHAINS)}
    return Dialogue(BASE_DIALOGUE, {
        **readbacks,
        "DUMP_LOG": remembered("DUMP_LOG", dump_log),
        "QUERY_FW_VERSION": remembered("QUERY_FW_VERSION", lambda _a, _s: Reply.text(fw)),
        "QUERY_HW_VERSION": remembered("QUERY_HW_VERSION", lambda _a, _s: Reply.text(hw)),
        "QUERY_MAC": remembered("QUERY_MAC", lambda _a, _s: Reply.text(mac)),
        "INIT": remembered("INIT", lambda _a, _s: integer(0)),
        "QUERY_TC_SWITCH": remembered("QUERY_TC_SWITCH", lambda _a, s: integer(s["tc_switch"])),
        "QUERY_TC_PARAMS": remembered("QUERY_TC_PARAMS", tc_read),
        "TC_MODULE_CTRL_": remembered("TC_MODULE_CTRL_", tc_write),
        "TDD": remembered("TDD", tdd),
        "MODULE_CTRL_": remembered("MODULE_CTRL_", live),
        "CH_MODULE_CTRL": remembered("CH_MODULE_CTRL", live),
        "BEAM_PATTERN_STORE_TDBS_": remembered("BEAM_PATTERN_STORE_TDBS_", store("TDBS")),
        "BEAM_PATTERN_STORE_FBS_": remembered("BEAM_PATTERN_STORE_FBS_", store("FBS")),
        "FAST_BEAM_MODE_": remembered("FAST_BEAM_MODE_", switch("fast_beam")),
        "ExternalSPI:EN_": remembered("ExternalSPI:EN_", switch("ext_spi")),
        "QUERY_TDBS_SWITCH": remembered("QUERY_TDBS_SWITCH",
                                        lambda _a, s: integer(s["fast_beam"])),
        "QUERY_FBS_SWITCH": remembered("QUERY_FBS_SWITCH", lambda _a, s: integer(s["fast_beam"])),
        "QUERY_ExternalSPI?": remembered("QUERY_ExternalSPI?", lambda _a, s: integer(s["ext_spi"])),
    })
