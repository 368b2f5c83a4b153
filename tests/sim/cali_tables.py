"""Calibration CSV tables for tests and benchmarks.

`CaliTable` describes one unit's table at one frequency; `rows()` gives the CSV rows in the
order the instruments' tables use, `tree()` the mapping the parser is expected to build from
them, and the `broken_*` helpers derive the damaged variants the parser must reject.
Only the standard library is used, so the table-database fake can serve the same trees.
"""

from __future__ import annotations

import csv
import io
import math
import os
from dataclasses import dataclass, field
from pathlib import Path

MODES = ("TX", "RX")


@dataclass
class CaliTable:
    sn: str = "D2823E001-28"
    freq: float | int = 28
    boards: int = 1
    ics: int = 1
    channels: int = 4
    ver: str = "2.0.0"
    realver: str = "2.3.1"
    fcenter: str = "28"
    steps: tuple[int, ...] = (2, 5)
    gains: tuple[float, ...] = (0.0, 3.5)
    phases: tuple[int, ...] = (0, 45)
    tc: tuple[str, ...] = ("8", "6", "2", "11")
    with_end: bool = True
    extra_rows: list[list[str]] = field(default_factory=list)

    # ---- values, one place so rows and tree cannot drift apart -------------------------
    def offset(self, board: int, ic: int, ch: int, mode: str) -> int:
        return (board * 7 + ic * 3 + ch + (0 if mode == "TX" else 11)) % 13 - 6

    def comdr(self, chain: int, mode: str) -> list[float]:
        return [-10.0 - chain, -2.5] if mode == "TX" else [-6.0, 1.5 + chain]

    def eledr(self, chain: int, mode: str) -> list[float]:
        return [7.0 + chain / 2] if mode == "TX" else [4.5]

    def comstep(self, chain: int, mode: str, step: int) -> list[str]:
        high = -2 * (step - 2)
        return [str(high), str(high - 10)]

    def datum(self, chain: int, mode: str, ch: int, gain: float, phase: int, step: int):
        regs = (int(gain * 4) + ch + step) % 64
        return [regs, (phase // 5 + chain) % 64, round(gain + ch / 100, 3), round(-phase / 90, 4)]

    @property
    def chains(self) -> int:
        return self.boards * self.ics

    # ---- CSV rows ----------------------------------------------------------------------
    def rows(self) -> list[list[str]]:
        rows = [["VER", self.ver], ["REALVER", self.realver], ["SN", self.sn],
                ["FCENTER", self.fcenter], ["DR", "-12", "-6", "-10", "-5"]]
        for mode in MODES:
            cells = [str(self.offset(b, i, c, mode))
                     for b in range(1, self.boards + 1)
                     for i in range(1, self.ics + 1)
                     for c in range(1, self.channels + 1)]
            rows.append(["OFFSET_" + mode, *cells])
        for n in range(1, self.chains + 1):
            for mode in MODES:
                rows.append(["COMDR", mode, "BOARD", str(n), "DR",
                             *[repr(v) for v in self.comdr(n, mode)]])
                rows.append(["ELEDR", mode, "BOARD", str(n), "DR",
                             *[repr(v) for v in self.eledr(n, mode)], ""])
            rows.append(["TEMPADC", "BOARD", str(n), "ADC", "37"])
            rows.append(["TC", "BOARD", str(n), "VAL", *self.tc])
            for mode in MODES:
                for s in self.steps:
                    hi, lo = self.comstep(n, mode, s)
                    rows.append(["COMSTEPDR", mode, "BOARD", str(n), "IC", "1", str(s),
                                 "HIGH", hi, "LOW", lo])
            rows.extend(self.data_rows(n))
        rows.extend(self.extra_rows)
        if self.with_end:
            rows.append(["END"])
        return rows

    def data_rows(self, n: int):
        for mode in MODES:
            for s in self.steps:
                for g in self.gains:
                    for p in self.phases:
                        for c in range(1, self.channels + 1):
                            d = self.datum(n, mode, c, g, p, s)
                            yield ["DATA", mode, "BOARD", str(n), "CHIP", "1", "CH", str(c),
                                   "GAIN", "DB", repr(g), "PHASE", str(p), "COM", str(s),
                                   "REG", str(d[0]), str(d[1]), "MEAS", repr(d[2]), repr(d[3])]

    def text(self) -> str:
        return rows_to_text(self.rows())

    # ---- expected parse result ---------------------------------------------------------
    def tree(self) -> dict:
        t: dict = {"VER": self.ver, "REALVER": self.realver, "SN": self.sn,
                   "FCENTER": self.fcenter, "DR": {"RX": [-12.0, -6.0], "TX": [-10.0, -5.0]}}
        for mode in MODES:
            for b in range(1, self.boards + 1):
                level = t.setdefault(f"BOARD_{b}", {}).setdefault(mode, {})
                for i in range(1, self.ics + 1):
                    level[f"OFFSET_CHIP_{i}"] = {f"CHANNEL_{c}": self.offset(b, i, c, mode)
                                                 for c in range(1, self.channels + 1)}
        for n in range(1, self.chains + 1):
            board = t.setdefault(f"BOARD_{n}", {})
            for mode in MODES:
                level = board.setdefault(mode, {})
                level["COMDR"] = self.comdr(n, mode)
                level["ELEDR"] = self.eledr(n, mode)
            board["TX"]["TEMPADC"] = board["RX"]["TEMPADC"] = "37"
            board["TX"]["TC"] = list(self.tc[:2])
            board["RX"]["TC"] = list(self.tc[2:4])
            for mode in MODES:
                board[mode]["COMSTEPDR"] = {f"COM_{s}": self.comstep(n, mode, s)
                                            for s in self.steps}
            for mode in MODES:
                chip = board[mode].setdefault("DATA_CHIP_1", {})
                for s in self.steps:
                    step = chip.setdefault(f"COM_{s}", {})
                    for g in self.gains:
                        for p in self.phases:
                            for c in range(1, self.channels + 1):
                                key = f"{c}_{int(g * 10)}_{p}"
                                step[key] = self.datum(n, mode, c, g, p, s)
        return t

    def file_name(self, ext: str = ".csv") -> str:
        return f"{self.sn}_{self.freq}GHz{ext}"

    def write(self, folder: os.PathLike | str, name: str | None = None,
              text: str | None = None) -> Path:
        path = Path(folder) / (name or self.file_name())
        path.write_text(self.text() if text is None else text, encoding="utf-8", newline="")
        return path


def rows_to_text(rows) -> str:
    out = io.StringIO()
    csv.writer(out, lineterminator="\n").writerows(rows)
    return out.getvalue()


# ---- broken variants ---------------------------------------------------------------------
def without_rows(table: CaliTable, key: str) -> str:
    """The table's text with every row of `key` left out."""
    return rows_to_text([r for r in table.rows() if r[0] != key])


def with_cell(table: CaliTable, key: str, index: int, value: str, nth: int = 0) -> str:
    """The table's text with cell `index` of the nth row of `key` replaced by `value`."""
    rows = table.rows()
    hits = [r for r in rows if r and r[0] == key]
    hits[nth][index] = value
    return rows_to_text(rows)


def broken_variants(table: CaliTable) -> dict[str, str]:
    """Damaged texts of `table` by name: rows left out, numbers that do not convert, no END."""
    return {
        "missing_end": without_rows(table, "END"),
        "missing_tc_rows": without_rows(table, "TC"),
        "missing_offsets": without_rows(table, "OFFSET_TX"),
        "bad_offset_number": with_cell(table, "OFFSET_TX", 1, "4.5"),
        "bad_data_number": with_cell(table, "DATA", 19, "one"),
        "bad_dr_number": with_cell(table, "DR", 2, "x"),
    }


def four_board_table(**kw) -> CaliTable:
    """The size of a four-board unit's table, for the load benchmark."""
    kw.setdefault("boards", 4)
    kw.setdefault("steps", tuple(range(1, 9)))
    kw.setdefault("gains", tuple(x / 2 for x in range(0, 30)))
    kw.setdefault("phases", tuple(range(0, 360, 45)))
    return CaliTable(**kw)


def is_close_tree(a, b) -> bool:
    """Deep equality that tolerates float rounding of the generated data columns."""
    if isinstance(a, dict) and isinstance(b, dict):
        return list(a) == list(b) and all(is_close_tree(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(is_close_tree(x, y) for x, y in zip(a, b))
    if isinstance(a, float) or isinstance(b, float):
        return type(a) is type(b) and math.isclose(a, b)
    return type(a) is type(b) and a == b
