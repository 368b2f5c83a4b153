#!/usr/bin/env bash
# The surface phase pattern generator's command line: one computation, then one CSV grid
# conversion, in a temporary folder that is removed afterwards. It runs the Python that has the
# package installed: PYTHON when set, else the python3 found first on the PATH (an activated
# virtual environment's).
set -euo pipefail
PY=$(command -v "${PYTHON:-python3}") || { echo "no ${PYTHON:-python3} to run" >&2; exit 127; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$PY" -m orvcore.qexdev.surface_phase_synth --freq 28 --inc 30 0 --ref 0 45 --module_mn 2 2
printf '0,1,1\n1,0,0\n' > pattern.csv
"$PY" -m orvcore.qexdev.surface_phase_synth --convert pattern.csv pattern.txt
echo "pattern.txt: $(cat pattern.txt)"
