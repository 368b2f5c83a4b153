"""The main job on a simulated LAN: the service finds a beamformer by LAN discovery,
initialises it and asks it about itself.

The LAN is private to this run: two network namespaces joined by a veth pair, with a
simulated instrument (discovery responder and command port) on one side and the scan on the
other. The broadcast never leaves them. Needs root, for `ip netns`.
"""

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
    from orvcore.QEXPublic import DevInterface

    service = ORVCoreService(working_root=tempfile.mkdtemp(prefix="orv_lan_demo_"))
    found = service.scanDevices(DevInterface.LAN)
    print("scan:           ", found.RetCode.name, service.getScanInfo().RetData)
    scanned = service.getScanInfo().RetData
    if not scanned:
        sys.exit("no instrument found")
    sn = next(iter(scanned))
    print("init:           ", service.initDev(sn))
    print("boards:         ", service.getBoardCount(sn).RetData)
    print("hardware:       ", service.queryHWVer(sn).RetData)
    print("TC by itself:   ", service.queryTCEnable(sn).RetData)
    service.DeInitDev(sn)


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
    sys.exit(done.returncode)


if __name__ == "__main__":
    if sys.argv[1:] == ["--scanning-side"]:
        scan_and_query()
    else:
        main()
