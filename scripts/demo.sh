#!/usr/bin/env bash
# The main job: builds and installs orvcore, then runs the examples against the simulated
# instruments (no hardware is needed; needs root for the private test LAN).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
.venv/bin/python examples/demo.py
echo
.venv/bin/python examples/pd_demo.py
echo
unshare --net sh -c 'ip link set lo up && exec .venv/bin/python examples/ris_demo.py'
echo
.venv/bin/python examples/dfu_demo.py
echo
unshare --net sh -c 'ip link set lo up && exec .venv/bin/python examples/fpga_demo.py'
echo
bash examples/surface_generator.sh
echo
.venv/bin/python examples/converter_demo.py
echo
unshare --net sh -c 'ip link set lo up && exec .venv/bin/python examples/quarncora_demo.py'
echo
unshare --net sh -c 'ip link set lo up && exec .venv/bin/python examples/dualpol_demo.py'
echo
unshare --net sh -c 'ip link set lo up && exec .venv/bin/python examples/box_demo.py'
echo
unshare --net sh -c 'ip link set lo up && exec .venv/bin/python examples/slot_demo.py'
echo
# The LAN part runs in a network namespace of its own, and builds its private LAN inside it:
# the discovery broadcast cannot reach a real network.
unshare --net sh -c 'ip link set lo up && exec .venv/bin/python examples/lan_demo.py'
