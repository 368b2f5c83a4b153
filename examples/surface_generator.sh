#!/usr/bin/env bash
# The surface phase pattern generator's command line: one computation, then one CSV grid
# conversion, in a temporary folder that is removed afterwards.
set -euo pipefail
PY="$(cd "$(dirname "$0")/.." && pwd)/.venv/bin/python"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$PY" -m orvcore.qexdev.surface_phase_synth --freq 28 --inc 30 0 --ref 0 45 --module_mn 2 2
printf '0,1,1\n1,0,0\n' > pattern.csv
"$PY" -m orvcore.qexdev.surface_phase_synth --convert pattern.csv pattern.txt
echo "pattern.txt: $(cat pattern.txt)"
