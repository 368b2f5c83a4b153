"""The main job on a simulated LAN: the service finds a beamformer by LAN discovery,
initialises it, asks it about itself, reads its temperature sensors and exports its own log,
steers its beam (generated calibration table and antenna kit) and switches it to fast
parallel mode; then the firmware updater's command line (python -m orvcore.QEXDFU) finds
another simulated instrument, switches it into its boot loader, sends it a signed image by
TFTP and reads its new version back.

Each LAN is private to this run: two network namespaces joined by a veth pair, with the
simulated instrument on one side and the scan on the other. The broadcast never leaves them.
Needs root, for `ip netns`.
"""

import collections
import contextlib
import logging
import os
import sys
import tempfile
from pathlib import Path

SIM = Path(__file__).resolve().parent.parent / "tests" / "sim"
sys.path.insert(0, str(SIM))

SN = "QB-SIM-001"
DEVICE_TYPE = "4"  # a QuarnBrio28A


def scan_and_query():
    """Runs on the scanning side of the private LAN."""
    from netns_guard import require_private_netns

    require_private_netns()

    from orvcore.ORVCoreService import ORVCoreService

    with tempfile.TemporaryDirectory(prefix="orv_lan_demo_") as working_root:
        query(ORVCoreService(working_root=working_root), working_root)


def query(service, working_root):
    """Finds the instrument, initialises it, asks it about itself and steers its beam."""
    from orvcore.QEXPublic import DevInterface, RFMode

    found = service.scanDevices(DevInterface.LAN)
    print("scan:           ", found.RetCode.name, service.getScanInfo().RetData)
    scanned = service.getScanInfo().RetData
    if not scanned:
        sys.exit("no instrument found")
    sn = next(iter(scanned))
    write_tables(sn, Path(working_root) / "files")  # before init: the driver lists them then
    print("init:           ", service.initDev(sn))
    print("boards:         ", service.getBoardCount(sn).RetData)
    print("hardware:       ", service.queryHWVer(sn).RetData)
    print("TC by itself:   ", service.queryTCEnable(sn).RetData)
    print("temperature ADC:", service.getTemperatureADC(sn))
    print("device log:     ", service.exportDevLog(sn, working_root))
    for log in sorted(Path(working_root).glob("DevLog_*.log")):
        print("               ", log.name, repr(log.read_text()))
    print("RF mode TX:     ", service.setRFMode(sn, RFMode.TX))
    print("channel 2 off:  ", service.switchChannel(sn, 2, True))
    print("TX switches:    ", service.getChannelSwitch(sn, RFMode.TX).RetData)
    steer(service, sn)
    service.DeInitDev(sn)


def write_tables(sn, files):
    """A calibration table with a record for every 5-degree phase, and an antenna kit."""
    from dataclasses import dataclass

    import cali_tables
    import kit_tables

    @dataclass
    class DemoTable(cali_tables.CaliTable):
        # One common step for every gain used: the beam's -5 dB and the default beams'
        # totals (TX -2.5 + 7.5, RX 2.5 + 4.5).
        def comstep(self, chain, mode, step):
            return ["10", "-10"]

    files.mkdir(parents=True, exist_ok=True)
    DemoTable(sn=sn, steps=(2,), gains=(-5.0, 5.0, 7.0),
              phases=tuple(range(0, 360, 5))).write(files)
    kit_tables.Kit(name="Kit4", dev_type=int(DEVICE_TYPE)).write(files)


def steer(service, sn):
    """Frequency, kit, a beam angle and fast parallel mode."""
    from orvcore.QEXPublic import RFMode

    print("frequency 28:   ", service.setOperatingFreq(sn, 28))
    print("kits:           ", service.getTesselList(sn).RetData)
    print("kit Kit4:       ", service.selectTessel(sn, "Kit4"))
    print("RF mode TX:     ", service.setRFMode(sn, RFMode.TX))
    print("beam -5 dB 20/0:", service.setBeamAngle(sn, -5, 20, 0))
    print("phases:         ", service.getBeamPhaseList(sn).RetData)
    with per_beam_lines_counted() as counted:
        print("fast parallel:  ", service.setFastParallelMode(sn, True))
    print("  per-beam log lines held back:",
          ", ".join(f'{n} x "{text}"' for text, n in counted.items()))
    print("fast mode on:   ", service.getFastParallelMode(sn).RetData)


@contextlib.contextmanager
def per_beam_lines_counted():
    """Switching fast parallel mode on writes every beam of both directions and logs a few
    INFO lines per beam: these are counted instead of shown; every other line still shows."""
    repeated = ("BeamID: ", "Update offset from Tessel table", "SetChainConfig: OK")
    counted = collections.Counter()

    def show(record):
        text = record.getMessage()
        start = next((start for start in repeated if text.startswith(start)), None)
        if start is None:
            return True
        counted[start.rstrip(": ")] += 1
        return False

    logger = logging.getLogger("QEXDevice")
    logger.addFilter(show)
    try:
        yield counted
    finally:
        logger.removeFilter(show)


def update_firmware(folder):
    """Updates a simulated instrument from 1.2.11 to 1.3.0 through the updater's command
    line, in a private LAN of its own."""
    import image_signer
    from private_lan import PrivateLan

    header = {"ver": "1.0", "dev_type": 9, "fw_ver": "1.3.0", "dfu_type": "STM_TFTP",
              "reboot_time": 1, "update_time": 2, "transmit_timeout": 5}
    path = image_signer.write(Path(folder) / "demo.tbin", header, bytes(range(256)) * 40)
    with PrivateLan(subnets=1) as lan:
        address = lan.instrument_addresses[0]
        lan.start("dfu_instrument.py", "--host", address, "--discovery", "--sn", "QA-DFU-001")
        print(f"\nfirmware update: python -m orvcore.QEXDFU --dfu {path.name} --ip {address}")
        done = lan.run_scanning([sys.executable, "-m", "orvcore.QEXDFU", "--dfu", str(path),
                                 "--ip", address])
    print("updater exit status:", done.returncode)
    return done.returncode


def main():
    from private_lan import NamespaceError, PrivateLan

    try:
        lan = PrivateLan(subnets=1)
    except NamespaceError as err:
        sys.exit(f"lan_demo needs network namespaces (run as root): {err}")
    with lan:
        lan.start("discovery_responder.py", "--reply", f"{SN},{{ip}},{DEVICE_TYPE}")
        lan.start("tcp_instrument.py", "--quiet", "--host", lan.instrument_addresses[0],
                  "--family", "beamformer")
        print(f"private LAN: scanning side {lan.addresses[0]}, "
              f"instrument behind {lan.instrument_addresses[0]}")
        done = lan.run_scanning([sys.executable, os.path.abspath(__file__), "--scanning-side"])
    if done.returncode != 0:
        sys.exit(done.returncode)
    with tempfile.TemporaryDirectory() as folder:
        sys.exit(update_firmware(folder))


if __name__ == "__main__":
    if sys.argv[1:] == ["--scanning-side"]:
        scan_and_query()
    else:
        main()
