"""The main job with the serial power detector: a simulated detector on a pty, listed as a
USB serial adapter, is found by the serial scan, initialised and calibrated through the
facade, and read; then its link drops, and the next reading restarts it, checks it is still
the same detector, initialises it and sends its calibration again before it reads.
"""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "sim"))

import orvcore._orvcore as native  # noqa: E402
from orvcore.ORVCoreService import ORVCoreService  # noqa: E402
from orvcore.QEXPublic import DevInterface  # noqa: E402
from serial_detector import SerialDetector  # noqa: E402

USB_SERIAL = "USB VID:PID=1A86:7523 LOCATION=1-1.2:1.0"
CALIBRATION = {
    "20GHz": {"lowPower": -36, "lowVolt": 40.46, "highPower": -5, "highVolt": 936.36},
    "30GHz": {"lowPower": -36, "lowVolt": 83.81, "highPower": -5, "highVolt": 979.71},
}


def run(detector, root):
    svc = ORVCoreService(working_root=root)
    found = svc.scanDevices(DevInterface.COMPORT)
    print("serial scan:        ", found.RetCode.name, found.RetData)
    sn = found.RetData[0].split(",")[0]
    print("initDev:            ", svc.initDev(sn))
    print("power uncalibrated: ", svc.getPowerValue(sn, 28.0))
    print("setCaliConfig:      ", svc.setCaliConfig(sn, CALIBRATION))
    print("voltage at 28 GHz:  ", svc.getVoltageValue(sn, 28), "mV")
    print("power at 28 GHz:    ", svc.getPowerValue(sn, 28.0), "dBm")

    # The port goes away under the link. Reopening it with DTR restarts the real detector,
    # which forgets its calibration; a pty has no DTR, so the simulator is told to.
    detector.restart_on_open = True
    svc.getDeviceConnection(sn).RetData.closeConnection()
    sent_before = len(detector.received)
    print("link dropped; next reading recovers first")
    print("power at 28 GHz:    ", svc.getPowerValue(sn, 28.0), "dBm")
    print("detector restarts:  ", detector.restarts)
    for line in detector.received[sent_before:]:
        print("  sent:", line)
    svc.DeInitDev(sn)


def main():
    with SerialDetector() as detector, tempfile.TemporaryDirectory() as root:
        native.testing.use_serial_ports([(detector.port, "USB Serial", USB_SERIAL)])
        try:
            run(detector, root)
        finally:
            native.testing.use_serial_ports(None)


if __name__ == "__main__":
    main()
