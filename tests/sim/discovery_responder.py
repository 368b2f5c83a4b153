"""A simulated instrument's side of LAN discovery: answers each UDP probe on port 5025 with
scripted scan lines. Runs inside a test's own network namespace, never on real interfaces.

    python discovery_responder.py --reply "QA-SIM-001,{ip},5" [--reply ...] [--probes FILE]

"{ip}" in a reply becomes the responder's own address on the prober's subnet. Each probe is
recorded in FILE as one JSON line {"sender": ip, "port": port, "payload": hex}. The process
prints "ready" once it listens and ends by itself after --lifetime seconds.
"""

import argparse
import json
import socket
import sys
import time


def own_address_towards(ip):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.connect((ip, 9))  # no packet is sent: this only picks the route
        return probe.getsockname()[0]


def serve(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("0.0.0.0", args.port))
    sock.settimeout(0.2)
    print("ready", flush=True)
    deadline = time.monotonic() + args.lifetime
    while time.monotonic() < deadline:
        try:
            payload, (ip, port) = sock.recvfrom(1024)
        except socket.timeout:
            continue
        if args.probes:
            with open(args.probes, "a", encoding="utf-8") as log:
                log.write(json.dumps({"sender": ip, "port": port, "payload": payload.hex()}) + "\n")
        me = own_address_towards(ip)
        for line in args.reply:
            sock.sendto(line.replace("{ip}", me).encode("utf-8"), (ip, port))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reply", action="append", default=[], help="scan line to answer with")
    parser.add_argument("--probes", help="file that records every probe received")
    parser.add_argument("--port", type=int, default=5025)
    parser.add_argument("--lifetime", type=float, default=60.0)
    serve(parser.parse_args(argv))


if __name__ == "__main__":
    main(sys.argv[1:])
