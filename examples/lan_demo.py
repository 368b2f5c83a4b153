"""The main job on a simulated LAN: finds an instrument by LAN discovery, connects to it,
queries its operating status and prints it.

The LAN is private to this run: two network namespaces joined by a veth pair, with a
simulated instrument (discovery responder and command port) on one side and the scan on the
other. The broadcast never leaves them. Needs root, for `ip netns`.
"""

import os
import sys
from pathlib import Path

SIM = Path(__file__).resolve().parent.parent / "tests" / "sim"
sys.path.insert(0, str(SIM))

SN = "QA-SIM-001"
DEVICE_TYPE = "5"
STATUS = "11,12,13,14,21,22,23,24,73,0,3300,120,396,1800,50,90"


def scan_and_query():
    """Runs on the scanning side of the private LAN."""
    from netns_guard import require_private_netns

    require_private_netns()

    import orvcore.QEXCommService as comm
    from orvcore.QEXPublic import DevInterface
    from orvcore.QEXUtils import ScanMode

    service = comm.QEXCommService()
    found = service.scanDevices(ScanMode.SCAN_FAST, DevInterface.LAN)
    print("scan:           ", found.RetCode.name, found.RetData)
    if not found.RetData:
        sys.exit("no instrument found")
    sn, address, dev_type = found.RetData[0].split(",")[:3]
    print(f"found:           {sn} at {address}, device type {dev_type}, "
          f"via {service.getDeviceInterface(sn).name}")
    connected = service.connectDevice(sn, address, DevInterface.LAN)
    print("connect:        ", connected)
    status = service._getCLCStat(sn)
    print("operating status:", status.RetCode.name)
    for field, value in status.RetData.items():
        print(f"  {field:12} {value}")
    service.disConnDevice(sn)


def main():
    from private_lan import NamespaceError, PrivateLan

    try:
        lan = PrivateLan(subnets=1)
    except NamespaceError as err:
        sys.exit(f"lan_demo needs network namespaces (run as root): {err}")
    with lan:
        lan.start("discovery_responder.py", "--reply", f"{SN},{{ip}},{DEVICE_TYPE}")
        lan.start_instrument({"IDN?": SN, "STAT:OPER?": STATUS})
        print(f"private LAN: scanning side {lan.addresses[0]}, "
              f"instrument behind {lan.instrument_addresses[0]}")
        done = lan.run_scanning([sys.executable, os.path.abspath(__file__), "--scanning-side"])
    sys.exit(done.returncode)


if __name__ == "__main__":
    if sys.argv[1:] == ["--scanning-side"]:
        scan_and_query()
    else:
        main()
