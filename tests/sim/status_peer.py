"""A minimal LAN instrument for the command link: answers "IDN?" with its serial number and
"STAT:OPER?" with a scripted operating status (16 comma-separated integers). Stands in for
the instrument behind a discovery reply; runs only inside a test's own network namespace.

    python status_peer.py --sn QA-SIM-001 --status "1,2,...,16" [--port 5025]
"""

import argparse
import socket
import sys
import threading
import time


def answer(command, args):
    if command.startswith("IDN?"):
        return f"{args.sn}\r\n"
    if command.startswith("STAT:OPER?"):
        return f"{args.status}\r\n"
    return None


def handle(conn, args):
    with conn:
        conn.settimeout(args.lifetime)
        while True:
            try:
                data = conn.recv(1024)
            except OSError:
                return
            if not data:
                return
            reply = answer(data.decode("utf-8", "replace"), args)
            if reply is not None:
                conn.sendall(reply.encode("utf-8"))


def serve(args):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("0.0.0.0", args.port))
    server.listen(4)
    server.settimeout(0.2)
    print("ready", flush=True)
    deadline = time.monotonic() + args.lifetime
    while time.monotonic() < deadline:
        try:
            conn, _ = server.accept()
        except socket.timeout:
            continue
        threading.Thread(target=handle, args=(conn, args), daemon=True).start()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sn", required=True)
    parser.add_argument("--status", required=True)
    parser.add_argument("--port", type=int, default=5025)
    parser.add_argument("--lifetime", type=float, default=60.0)
    serve(parser.parse_args(argv))


if __name__ == "__main__":
    main(sys.argv[1:])
