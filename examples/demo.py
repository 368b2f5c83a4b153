"""The main job: shows the result object, versions and the shared enumerations."""

from orvcore import __version__
from orvcore.QEXPublic import DevInterface, POLARIZATION, RetCode
from orvcore.QEXUtils import VER, RetType, _Utils


def show_results():
    print("default result:   ", RetType())
    failed = RetType(RetCode.ERROR_SEND_CMD, "Send command fail: STAT:OPER?")
    print("failed result:    ", failed)
    data = RetType(data={"pdet": [1.5, -3.25], "lock": True})
    print("result with data: ", data)
    print("as JSON:          ", data.toJson())
    echoed = RetType()
    echoed.reload(failed.toJson())
    print("reloaded:         ", echoed, "(is", echoed.RetCode is RetCode.ERROR_SEND_CMD, ")")


def show_versions():
    fw = VER("v1.2.11")
    for gate in ("1.2.9", "1.2.11", "2.0.0"):
        print(f"firmware {fw} >= {VER(gate)}: {fw >= VER(gate)}")


def show_enums():
    scan_on = DevInterface.LAN | DevInterface.USB
    print("scan interfaces:  ", scan_on, "| COMPORT included:", DevInterface.COMPORT in scan_on)
    print("polarisations:    ", [str(p) for p in POLARIZATION])
    print("working files dir:", _Utils._get_files_dir())


if __name__ == "__main__":
    print(f"orvcore {__version__}")
    show_results()
    show_versions()
    show_enums()
