"""A simulated instrument's side of LAN discovery: answers each UDP probe on port 5025 with
scripted scan lines. Runs inside a test's own network namespace, never on real interfaces.

    python discovery_responder.py --reply "QA-SIM-001,{ip},5" [--reply ...] [--probes FILE]

"{ip}" in a reply becomes the responder's own address on the prober's subnet (or --source,
the address replies are sent from; given more than once, every source answers in turn, as
that many instruments would). --raw-reply gives a reply as hex bytes, in its place
among the others; --junk N sends N datagrams before the replies, each one 0xFF byte or
--junk-line ("{n}" becomes the datagram's number, "{ip}" as in a reply); --delay waits
before answering. Each probe is recorded in FILE as one JSON line {"sender": ip,
"port": port, "payload": hex}. The process prints "ready" once it listens and ends by itself
after --lifetime seconds.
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
        time.sleep(args.delay)
        for me in args.source or [own_address_towards(ip)]:
            answer(args, me, (ip, port))


def answer(args, me, to):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as out:
        out.bind((me, 0))
        send_junk(out, args.junk, args.junk_line.replace(b"{ip}", me.encode()), to)
        for reply in args.reply:
            out.sendto(reply.replace(b"{ip}", me.encode()), to)


def send_junk(sock, count, line, to):
    """In bursts the prober's receive buffer holds, then a pause for the prober to read them,
    so that the reply after them arrives."""
    for sent in range(count):
        sock.sendto(line.replace(b"{n}", str(sent).encode()), to)
        if sent % 100 == 99:
            time.sleep(0.005)
    if count:
        time.sleep(0.4)  # a prober descheduled for a while still finds room for the reply


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reply", action="append", default=[], type=str.encode,
                        help="scan line to answer with")
    parser.add_argument("--raw-reply", action="append", dest="reply", type=bytes.fromhex,
                        help="datagram to answer with, in hex")
    parser.add_argument("--junk", type=int, default=0, help="datagrams before the replies")
    parser.add_argument("--junk-line", type=str.encode, default=b"\xff",
                        help="what each of them holds (default one 0xFF byte)")
    parser.add_argument("--source", action="append",
                        help="address the replies come from (repeatable)")
    parser.add_argument("--delay", type=float, default=0.0, help="seconds before answering")
    parser.add_argument("--probes", help="file that records every probe received")
    parser.add_argument("--port", type=int, default=5025)
    parser.add_argument("--lifetime", type=float, default=60.0)
    serve(parser.parse_args(argv))


if __name__ == "__main__":
    main(sys.argv[1:])
