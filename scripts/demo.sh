#!/usr/bin/env bash
# The main job: builds and installs orvcore, then runs the examples against the simulated
# instruments (no hardware is needed; needs root for the private test LAN).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

section() {  # heading, command...
  echo
  echo "=== $1"
  shift
  "$@"
}
# Examples that talk over TCP or a LAN run in a network namespace that holds only loopback
# (the LAN example builds its private LAN inside it), so nothing reaches a real network.
isolated() {
  unshare --net sh -c 'ip link set lo up && exec "$@"' isolated "$@"
}
PY=.venv/bin/python

section "Results, versions and the shared enumerations" $PY examples/demo.py
section "Serial power detector: scan, readings, recovery after a restart" $PY examples/pd_demo.py
section "Surface controller: modules, network record, pattern memory, steering" \
  isolated $PY examples/ris_demo.py
section "Signed firmware container: loaded and checked" $PY examples/dfu_demo.py
section "FPGA image programmed into an instrument and read back" \
  isolated $PY examples/fpga_demo.py
section "Surface phase pattern generator (command line)" \
  env PYTHON="$PWD/$PY" bash examples/surface_generator.sh
section "Up/down converter module behind a USB-SPI bridge: frequency, reference clock" \
  $PY examples/converter_demo.py
section "Dual-polarisation beamformer: frequencies, RF mode, gain, beam, EIRP, fast beam" \
  isolated $PY examples/quarncora_demo.py
section "Dual-polarisation module: RF mode, registers, gains and phases" \
  isolated $PY examples/dualpol_demo.py
section "Converter box: UD frequency and state string" isolated $PY examples/box_demo.py
section "Slot module: slots, RF modes, beam, attenuation, reference clock" \
  isolated $PY examples/slot_demo.py
section "Private test LAN: discovery, a beamformer through the service, a firmware update" \
  isolated $PY examples/lan_demo.py
