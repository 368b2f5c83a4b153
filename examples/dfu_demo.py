"""The main job's firmware part: signs a firmware container for a device of type 9, loads it
with the update object, checks it against the target's hardware and boot-loader versions and
prints the parsed header. Nothing is sent to any instrument."""

import logging
import sys
import tempfile
from pathlib import Path

SIM = Path(__file__).resolve().parent.parent / "tests" / "sim"
sys.path.insert(0, str(SIM))

import image_signer  # noqa: E402

from orvcore.QEXDFU import QEXDFU  # noqa: E402

HEADER = {"ver": "1.0", "dev_type": [12, 9], "fw_ver": "2.4.1", "dfu_type": "STM_TFTP",
          "hw_ver_min": "1.0", "hw_ver_max": None, "loader_ver_min": "0.3",
          "loader_ver_max": "0.9", "reboot_time": 5, "update_time": 40, "transmit_timeout": 60}
TARGET = {"sn": "QA-SIM-009", "address": "127.0.0.1", "dev_type": 9, "in_dfu": False,
          "hw_ver": "1.2", "loader_ver": "0.4"}


def main():
    logging.basicConfig(stream=sys.stdout, level=logging.WARNING,
                        format="  log %(name)s %(levelname)s: %(message)s")
    with tempfile.TemporaryDirectory() as folder:
        path = image_signer.write(Path(folder) / "fw_2.4.1.tbin", HEADER, b"\x5a" * 4096)
        dfu = QEXDFU(TARGET)
        ret = dfu.checkDFUHeader(str(path))
        print("header check:     ", ret)
        for key, value in dfu.getParsedHeader().items():
            print(f"  {key:17}", value)
        print("image:            ", dfu._dfu_struct["image_length"], "bytes, md5",
              dfu._dfu_struct["image_hash"])
        tampered = path.read_bytes()[:-1] + b"\x00"
        path.write_bytes(tampered)
        print("tampered image:   ", dfu.checkDFUHeader(str(path)))


if __name__ == "__main__":
    main()
