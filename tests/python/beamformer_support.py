"""Shared set-up of the beamformer tests that need a calibration table with records and a
selected kit: `GainTable` (records for every 5-degree phase and the gains used), the `sim`
and `make` fixtures (a driver over the simulator, initialised, table loaded, kit selected, RF
mode TX), the expected values of one IC in the live line, and `own_check`, a driver subclass
with a check of its own."""

from dataclasses import dataclass, field

import pytest

from orvcore.QEXCommService import _TCPConn
from orvcore.QEXPublic import RetCode, RFMode
from orvcore.QEXUtils import RetType
from orvcore.qexdev import DevQuarnAlto, DevQuarnBrio
from orvcore.qexdev.device import QEXDevType

import beamformer
import cali_tables
import kit_tables

BRIO = QEXDevType.DEV_QUARN_BRIO_28A
ALTO = QEXDevType.DEV_QUARN_ALTO_28A
KIT_OFFSETS = (0, 5, 15, 10)


@dataclass
class GainTable(cali_tables.CaliTable):
    """Records for every 5-degree phase and the gains the tests use. COM_2 covers -10 to 10 dB,
    COM_5 -16 to 0 dB (`com_ranges`: step -> [high, low]); `diffs` gives a step's (gain, phase)
    difference for every record; `dr` the DR row's cells (RX min, RX max, TX min, TX max)."""
    sn: str = "SN1"
    gains: tuple = (-6.0, -5.0, -3.5, 3.5, 4.5, 5.5, 6.5)
    phases: tuple = tuple(range(0, 360, 5))
    diffs: dict = field(default_factory=dict)
    dr: tuple = ("-12", "-6", "-10", "-5")
    com_ranges: dict = field(default_factory=lambda: {2: ["10", "-10"], 5: ["0", "-16"]})

    def rows(self):
        return [["DR", *self.dr] if r and r[0] == "DR" else r for r in super().rows()]

    def comdr(self, chain, mode):
        return [-6.5, 10.0] if mode == "TX" else [-6.0, 1.5]

    def eledr(self, chain, mode):
        return [7.0] if mode == "TX" else [4.5]

    def comstep(self, chain, mode, step):
        return self.com_ranges[step]

    def datum(self, chain, mode, ch, gain, phase, step):
        gain_diff, phase_diff = self.diffs.get(step, (0.25, 1.0))
        return [(int(gain * 2) + ch + step) % 64, (phase // 5 + chain) % 64, gain_diff, phase_diff]


def snap(deg):
    """The 5-degree grid: a tenth of a degree, then the nearest step, half a step going up."""
    d = round(deg, 1) % 360
    base, rest = divmod(d, 5)
    return int((base + (rest >= 2.5)) * 5) % 360


def commands(sim):
    return [c.decode().rstrip("\r\n") for c in sim.received]


def sent_since(sim, start):
    return [c for c in commands(sim)[start:] if not c.startswith("QUERY")]


def write_kits(files_dir, alto, dev_type, spacing=(5.0, 5.0)):
    offsets = KIT_OFFSETS * 4 if alto else KIT_OFFSETS
    kit_tables.Kit(name="Kit16" if alto else "Kit4", dev_type=int(dev_type), offset_tx=offsets,
                   offset_rx=offsets, spacing=spacing).write(files_dir)


@pytest.fixture
def sim(files_dir, instrument):
    started = instrument(beamformer)
    started.values["tc_switch"] = 1  # the instrument compensates; no TC lines
    return started


@pytest.fixture
def make(sim, files_dir):
    """make(table=None, alto=False, kit=True, prepare=None, load=True, cls=None): a driver in
    TX, of the model's class or of `cls`."""
    def build(table=None, alto=False, kit=True, prepare=None, load=True, cls=None):
        table = table or GainTable(boards=4 if alto else 1)
        table.write(files_dir)
        dev_type = ALTO if alto else BRIO
        write_kits(files_dir, alto, dev_type)
        link = _TCPConn(sim.host)
        assert link.initConnection()
        cls = cls or (DevQuarnAlto.QuarnAlto28A if alto else DevQuarnBrio.QuarnBrio28A)
        d = cls("SN1", sim.host, int(dev_type), link)
        if prepare:
            prepare(d)
        assert d._instanceInit().RetCode is RetCode.OK
        if load:
            assert d._loadCalibrationTable(True).RetCode is RetCode.OK
            if kit:
                assert d._tessel_mgt.parse().RetCode is RetCode.OK
                assert d._tessel_mgt._selectTessel("Kit16" if alto else "Kit4").RetCode is RetCode.OK
        assert d.setRFMode(RFMode.TX).RetCode is RetCode.OK
        return d, table
    return build


def expected_live(table, gains, phases, com, board=1, kit=KIT_OFFSETS):
    """The 13 values of one IC in the live line: switches, phase steps, gain steps, COM."""
    snapped = [snap(p + kit[k] + table.offset(board, 1, k + 1, "TX")) for k, p in enumerate(phases)]
    records = [table.datum(board, "TX", k + 1, g, snapped[k], com) for k, g in enumerate(gains)]
    return [0] * 4 + [r[1] for r in records] + [r[0] for r in records] + [com]


CHECK_REFUSED = RetType(RetCode.ERROR_BF_GAIN, "refused by the subclass")


def own_check(base, name, refuse):
    """A subclass of `base` whose check `name` records the arguments of each call in `asked`,
    then refuses with CHECK_REFUSED or answers what the inherited check answers."""
    def check(self, *args):
        self.asked = getattr(self, "asked", []) + [args]
        return CHECK_REFUSED if refuse else getattr(super(cls, self), name)(*args)
    cls = type("Own" + name, (base,), {name: check})
    return cls
