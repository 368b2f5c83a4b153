#!/usr/bin/env bash
# Installs what is missing (Debian packages, a project venv with the Python build and test
# tools) and builds the package into the venv. Safe to run again: it only adds what is absent.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build git python3 python3-venv python3-dev
  nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev libgtest-dev
  clang-format iproute2 openssl
)

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing Debian packages: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ ! -x .venv/bin/python ]; then
  python3 -m venv .venv
fi
.venv/bin/python -m pip install -q --disable-pip-version-check \
  "pybind11>=3" "scikit-build-core>=0.10" "pytest>=7" ninja
# numpy is a test and benchmark tool (the oracle of the surface generator's array mode and
# the library it loads by name), not a dependency of the package.
.venv/bin/python -m pip install -q --disable-pip-version-check numpy

# Incremental: scikit-build-core keeps its CMake tree under build/.
.venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation .
