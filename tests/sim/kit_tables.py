"""Antenna-kit files for tests and benchmarks.

`Kit` describes one kit; `rows()` gives the file's rows as the library writes them,
`record()` the kit record a manager keeps for it, and `write()` puts the file into a files
directory (under another file name or with extra rows when a test needs a damaged one).
Only the standard library is used.
"""

from __future__ import annotations

import csv
from dataclasses import dataclass, field, replace
from pathlib import Path

DEV_TYPE = 12  # the beamformer type the example kits are made for


@dataclass
class Kit:
    name: str = "Kit4"
    dev_type: int | None = DEV_TYPE
    type: int | None = 0
    spacing: tuple[float, float] = (5.0, 5.0)
    steering_h: tuple[float, float] = (-45.0, 45.0)
    steering_v: tuple[float, float] = (0.0, 0.0)
    offset_tx: tuple[int, ...] = (0, 5, 15, 10)
    offset_rx: tuple[int, ...] = (0, 5, 15, 10)
    extra_rows: list[list[str]] = field(default_factory=list)

    @property
    def channels(self) -> int:
        return len(self.offset_tx)

    def record(self) -> dict:
        rec = {}
        if self.dev_type is not None:
            rec["DEV_TYPE"] = self.dev_type
        if self.type is not None:
            rec["TYPE"] = self.type
        rec["SPACING"] = [float(v) for v in self.spacing]
        rec["STEERING_H"] = [float(v) for v in self.steering_h]
        rec["STEERING_V"] = [float(v) for v in self.steering_v]
        rec["OFFSET_TX"] = list(self.offset_tx)
        rec["OFFSET_RX"] = list(self.offset_rx)
        return rec

    def rows(self) -> list[list[str]]:
        rows = [["TESSEL_NAME", self.name]]
        for key, value in self.record().items():
            cells = value if isinstance(value, list) else [value]
            rows.append([key] + [repr(v) for v in cells])
        return rows + self.extra_rows

    def set_args(self) -> dict:
        """Keyword arguments of setTesselInfo that register this kit."""
        return dict(kitName=self.name, spacing=list(self.spacing),
                    steeringH=list(self.steering_h), steeringV=list(self.steering_v),
                    offsetTx=list(self.offset_tx), offsetRx=list(self.offset_rx),
                    custom=self.type)

    def write(self, files_dir: Path, file_name: str | None = None) -> Path:
        path = Path(files_dir) / (file_name or f"TESSEL_{self.name}.csv")
        with open(path, "w", newline="", encoding="utf-8") as f:
            csv.writer(f, lineterminator="\r\n").writerows(self.rows())
        return path


KIT4 = Kit()


def kit16(name: str = "Kit16", dev_type: int = DEV_TYPE) -> Kit:
    """A 16-channel official kit (four boards of four channels)."""
    offsets = tuple((ch * 45) % 360 for ch in range(16))
    return Kit(name=name, dev_type=dev_type, spacing=(4.5, 4.5), steering_h=(-60.0, 60.0),
               steering_v=(-30.0, 30.0), offset_tx=offsets, offset_rx=offsets[::-1])


def custom_kit(base: str = "MyKit", stamp: str | None = None, channels: int = 4) -> Kit:
    """A custom kit (TYPE 1): an old-format name without `stamp`, a full name with it."""
    name = f"{base}_{stamp}" if stamp else base
    return replace(KIT4, name=name, type=1, offset_tx=tuple(range(0, 10 * channels, 10)),
                   offset_rx=tuple(range(5, 10 * channels + 5, 10)))
