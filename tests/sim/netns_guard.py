"""Refuses to go on unless the process runs in a network namespace other than the one it was
launched from: a LAN scan broadcasts, and must never reach the machine's real interfaces.

The launcher records its own namespace in ORV_HOST_NETNS (host_netns_env()); the scanning
process, started inside the test's namespace, checks that its namespace differs."""

import os
import sys

ENV = "ORV_HOST_NETNS"


def netns_id(pid="self"):
    return os.readlink(f"/proc/{pid}/ns/net")


def host_netns_env():
    """Environment for a child that will scan: the launcher's namespace, to compare against."""
    return {**os.environ, ENV: netns_id()}


def in_private_netns():
    host = os.environ.get(ENV)
    try:
        own = netns_id()
    except OSError:
        return False
    if not host or own == host:
        return False
    try:
        return own != netns_id(1)
    except OSError:
        return True  # pid 1 is out of reach in some containers; the launcher's record decides


def require_private_netns():
    if not in_private_netns():
        sys.exit("refusing to scan: not inside a private network namespace "
                 f"(start it through 'ip netns exec' with {ENV} set by the launcher)")
