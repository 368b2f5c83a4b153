#!/usr/bin/env bash
# The main job: builds and installs orvcore, then runs the example against the simulated
# instruments (no hardware is needed).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
.venv/bin/python examples/demo.py
